#include "WinEvent.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>
#include <unistd.h>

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

// A pipe stands for a driver's data descriptor watched with its event.
struct WatchedPipe {
  int fds[2] = {-1, -1};
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  WatchedPipe() {
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_TRUE(WatchWithEvent(event, fds[0]));
  }
  ~WatchedPipe() {
    UnwatchWithEvent(event, fds[0]);
    CloseHandle(event);
    close(fds[0]);
    close(fds[1]);
  }
  void Arrive() { EXPECT_EQ(write(fds[1], "x", 1), 1); }
};

TEST(WinEvent, WatchedDescriptorSignalsEachArrivalOnce) {
  WatchedPipe p;
  HANDLE e = p.event;
  // Taking up the watch wakes the waiter once (the event was signalled for it).
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 20), WAIT_TIMEOUT);
  p.Arrive();
  EXPECT_EQ(WaitForSingleObject(e, 1000), WAIT_OBJECT_0);
  // The byte is still unread: no new arrival, no new signal.
  EXPECT_EQ(WaitForSingleObject(e, 20), WAIT_TIMEOUT);
  p.Arrive();
  EXPECT_EQ(WaitForSingleObject(e, 1000), WAIT_OBJECT_0);
  // Its owner signals it too, as before.
  SetEvent(e);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  // A watch ended wakes the waiter once more, then arrivals no longer count.
  EXPECT_TRUE(UnwatchWithEvent(e, p.fds[0]));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  p.Arrive();
  EXPECT_EQ(WaitForSingleObject(e, 20), WAIT_TIMEOUT);
}

// Arrivals that come together on several watched descriptors are each reported, lowest index
// first, though a wait returns one: none is lost between waits.
TEST(WinEvent, ArrivalsOnManyWatchesAtOnceAreAllReported) {
  WatchedPipe pipes[5];
  HANDLE events[5];
  for (int i = 0; i < 5; ++i) events[i] = pipes[i].event;
  while (WaitForMultipleObjects(5, events, FALSE, 0) != WAIT_TIMEOUT) {}
  for (int i : {4, 1, 3}) pipes[i].Arrive();
  SetEvent(events[2]);
  std::vector<DWORD> order;
  for (DWORD r; (r = WaitForMultipleObjects(5, events, FALSE, 50)) != WAIT_TIMEOUT;) order.push_back(r);
  EXPECT_EQ(order, (std::vector<DWORD>{1, 2, 3, 4}));
}

TEST(WinEvent, AReferencedEventOutlivesItsCreatorsHandle) {
  HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE kept = ReferenceEvent(e);
  ASSERT_EQ(kept, e);
  EXPECT_TRUE(CloseHandle(e));
  EXPECT_GE(EventFd(kept), 0);
  EXPECT_TRUE(SetEvent(kept));
  EXPECT_EQ(WaitForSingleObject(kept, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(kept));
}

}  // namespace
