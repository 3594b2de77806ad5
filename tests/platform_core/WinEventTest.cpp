#include "WinEvent.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

TEST(WinEvent, AutoResetWaitTakesOnlyTheLowestSignalledEvent) {
  HANDLE events[3] = {CreateEvent(nullptr, FALSE, FALSE, nullptr), CreateEvent(nullptr, FALSE, FALSE, nullptr),
                      CreateEvent(nullptr, FALSE, FALSE, nullptr)};
  SetEvent(events[2]);
  SetEvent(events[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
  // Event 2 kept its signal; event 1 was reset by the wait.
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, INFINITE), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 20), WAIT_TIMEOUT);
  for (HANDLE e : events) CloseHandle(e);
}

TEST(WinEvent, ManualResetStaysSignalledUntilReset) {
  HANDLE e = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  ResetEvent(e);
  EXPECT_EQ(WaitForSingleObject(e, 10), WAIT_TIMEOUT);
  CloseHandle(e);
}

TEST(WinEvent, SetFromAnotherThreadWakesAnInfiniteWait) {
  HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  std::thread t([e] { SetEvent(e); });
  EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
  t.join();
  CloseHandle(e);
}

TEST(WinEvent, BadArgumentsFailInsteadOfWaiting) {
  HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(WaitForMultipleObjects(0, &e, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(1, &e, TRUE, 0), WAIT_FAILED);
  HANDLE none = nullptr;
  EXPECT_EQ(WaitForMultipleObjects(1, &none, FALSE, INFINITE), WAIT_FAILED);
  CloseHandle(e);
}

}  // namespace
