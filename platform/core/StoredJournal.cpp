#include "StoredJournal.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace velto::stored {

namespace {

std::atomic<InPlaceFaultHook> g_faultHook{nullptr};

// The step VELTO_TEST_WRITE_FAULT names, or -1.
int StepFromEnvironment() {
  const char* named = std::getenv("VELTO_TEST_WRITE_FAULT");
  if (!named) return -1;
  const char* const names[] = {"journal", "half", "written", "flushed"};
  for (int i = 0; i < 4; ++i)
    if (std::strcmp(named, names[i]) == 0) return i;
  return -1;
}

}  // namespace

void SetInPlaceFaultHook(InPlaceFaultHook hook) { g_faultHook = hook; }

int InPlaceFault(InPlaceStep step) {
  if (const InPlaceFaultHook hook = g_faultHook.load()) return hook(step);
  static const int killedAt = StepFromEnvironment();
  if (killedAt == static_cast<int>(step)) ::raise(SIGKILL);
  return 0;
}

}  // namespace velto::stored
