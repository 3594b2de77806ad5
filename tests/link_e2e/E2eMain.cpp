// Test main of the end-to-end link suite: the library needs a Qt event loop on the thread that
// loaded it, and reads its keepalive period from the environment when it loads, which for a
// load-time-linked library is before main runs. So when the period is not set, the program sets
// it and starts itself again.
#include <unistd.h>

#include <QCoreApplication>
#include <cstdlib>
#include <gtest/gtest.h>

// Short enough that a test sees several keepalives within a second.
constexpr const char* kKeepAliveMs = "200";

int main(int argc, char** argv) {
  if (!std::getenv("OMBRELIS_KEEPALIVE_MS")) {
    setenv("OMBRELIS_KEEPALIVE_MS", kKeepAliveMs, 1);
    execv("/proc/self/exe", argv);
    // exec failed: run anyway; only the keepalive test depends on the short period.
  }
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
