// The socket core: the dispatch rules, the accept re-keying, the queue and its re-entrant drain,
// and the events that real sockets on 127.0.0.1 bring through the Qt loop.
#include "TestSupport.h"
#include "ZuAsyncSocket.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <thread>

using namespace testsupport;

namespace {

// Probe records each handler call as "<event> <error>" text, so a test can compare the exact order
// and number of callbacks the socket core makes.
class Probe : public CZuAsyncSocket {
 public:
  void OnReceive(int error) override {
    char buf[4096];
    // Empties the socket without blocking before recording. The loop stops as soon as Receive
    // returns 0 or a failure, so bytes read here are not still waiting when a later event arrives.
    while (Receive(buf, sizeof buf, MSG_DONTWAIT) > 0) {}
    calls.push_back("read " + std::to_string(error));
  }
  void OnSend(int error) override {
    calls.push_back("write " + std::to_string(error));
    // The onSend hook lets a test run code from inside a handler. The nested-drain test uses it to
    // enter the sink again while an event is being handled.
    if (onSend) onSend();
  }
  void OnOutOfBandData(int error) override { calls.push_back("oob " + std::to_string(error)); }
  void OnAccept(int error) override { calls.push_back("accept " + std::to_string(error)); }
  void OnConnect(int error) override { calls.push_back("connect " + std::to_string(error)); }
  void OnClose(int error) override { calls.push_back("close " + std::to_string(error)); }

  // Counts the exact entries recorded. PumpUntil predicates poll it while the Qt loop delivers
  // events.
  int Count(const std::string& call) const { return static_cast<int>(std::count(calls.begin(), calls.end(), call)); }

  std::vector<std::string> calls;
  std::function<void()> onSend;
};

// Enters a probe under a descriptor it does not own (no socket of its own to close).
void Enter(Probe& p, SOCKET s) {
  // Writes the map entry directly under its lock, the way an accepted or created socket would be
  // entered. Leave below takes it out again through ForgetHandle.
  std::lock_guard lock(g_socketMapLock);
  g_socketMap[s] = &p;
}
void Leave(SOCKET s) { CZuAsyncSocket::ForgetHandle(s, 0); }

class SocketCore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard lock(g_socketMapLock);
    // An entry left behind by an earlier test would receive this test's events, so such a leak
    // fails here instead.
    ASSERT_TRUE(g_socketMap.empty()) << "a socket of an earlier test is still open";
  }
  void TearDown() override {
    std::lock_guard lock(g_socketEventQueueLock);
    // Clears any events still queued, so a message left by a failing test is never delivered in a
    // later one.
    g_socketEventQueue.clear();
  }
};

TEST_F(SocketCore, ReadEventReachesTheHandlerOnlyWhenBytesWaitOrTheQueryFails) {
  int pair[2];
  // A Unix socket pair gives a connected descriptor without the network. pair[1] is the peer that
  // writes.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  Probe p;
  Enter(p, pair[0]);
  p.m_hSocket = pair[0];
  // No bytes are waiting yet, so this read event is expected to be dropped rather than passed to
  // OnReceive.
  CZuAsyncSocket::DispatchEvent(pair[0], WSAMAKESELECTREPLY(FD_READ, 0));
  EXPECT_TRUE(p.calls.empty());
  ASSERT_EQ(write(pair[1], "abc", 3), 3);
  CZuAsyncSocket::DispatchEvent(pair[0], WSAMAKESELECTREPLY(FD_READ, 0));
  EXPECT_EQ(p.calls, std::vector<std::string>{"read 0"});
  p.Close();
  close(pair[1]);

  // FIONREAD fails on a listening socket: its error goes to the handler instead.
  Probe listening;
  ASSERT_TRUE(listening.Create(0, SOCK_STREAM, FD_ACCEPT, "127.0.0.1"));
  ASSERT_EQ(listen(listening.m_hSocket, 1), 0);
  CZuAsyncSocket::DispatchEvent(listening.m_hSocket, WSAMAKESELECTREPLY(FD_READ, 0));
  EXPECT_EQ(listening.calls, std::vector<std::string>{"read " + std::to_string(WSAEINVAL)});
}

TEST_F(SocketCore, HandleZeroWithEventZeroIsIgnoredButOtherEventsOfHandleZeroAreNot) {
  Probe p;
  Enter(p, 0);
  CZuAsyncSocket::DispatchEvent(0, 0);
  EXPECT_TRUE(p.calls.empty());
  // Descriptor 0 is a real handle, so its events must still reach the probe entered under 0, in
  // the order they are dispatched.
  CZuAsyncSocket::DispatchEvent(0, WSAMAKESELECTREPLY(FD_WRITE, 0));
  CZuAsyncSocket::DispatchEvent(0, WSAMAKESELECTREPLY(FD_CONNECT, WSAECONNREFUSED));
  EXPECT_EQ(p.calls, (std::vector<std::string>{"write 0", "connect 10061"}));
  Leave(0);
}

TEST_F(SocketCore, EventBeforeTheAcceptEnteredTheSocketReachesTheObjectBeingAccepted) {
  Probe target;
  {
    std::lock_guard lock(g_socketMapLock);
    // A socket being accepted sits under INVALID_SOCKET in the map. The test puts a target there
    // by hand.
    g_socketMap[INVALID_SOCKET] = &target;
  }
  constexpr SOCKET kNew = 12345;  // a descriptor the map does not know
  // Dispatching for a descriptor the map lacks, while that entry exists, moves the target to kNew,
  // sets its m_hSocket and then delivers the close with its error.
  CZuAsyncSocket::DispatchEvent(kNew, WSAMAKESELECTREPLY(FD_CLOSE, WSAECONNRESET));
  EXPECT_EQ(target.calls, std::vector<std::string>{"close 10054"});
  EXPECT_EQ(target.m_hSocket, kNew);
  {
    std::lock_guard lock(g_socketMapLock);
    EXPECT_EQ(g_socketMap.count(INVALID_SOCKET), 0u);
    EXPECT_EQ(g_socketMap[kNew], &target);
  }
  // With no accept in progress an unknown socket's event is dropped.
  CZuAsyncSocket::DispatchEvent(kNew + 1, WSAMAKESELECTREPLY(FD_READ, 0));
  Leave(kNew);
  // Drops the handle so the probe no longer holds 12345, a descriptor it never opened.
  target.m_hSocket = INVALID_SOCKET;
}

TEST_F(SocketCore, AcceptGivesANonBlockingSocketEnteredUnderItsHandle) {
  Probe listening;
  ASSERT_TRUE(listening.Create(0, SOCK_STREAM, FD_ACCEPT | FD_CLOSE, "127.0.0.1"));
  ASSERT_EQ(listen(listening.m_hSocket, 1), 0);
  Probe target;
  EXPECT_FALSE(listening.Accept(target));  // nothing waiting
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  EXPECT_EQ(target.m_hSocket, INVALID_SOCKET);

  const int peer = ConnectTo(PortOf(listening.m_hSocket));
  ASSERT_GE(peer, 0);
  // Waits for the FD_ACCEPT event to come through the Qt loop, so Accept runs only once a
  // connection is pending.
  ASSERT_TRUE(PumpUntil([&] { return listening.Count("accept 0") == 1; }));
  ASSERT_TRUE(listening.Accept(target));
  EXPECT_NE(target.m_hSocket, INVALID_SOCKET);
  EXPECT_TRUE(fcntl(target.m_hSocket, F_GETFL) & O_NONBLOCK);
  {
    std::lock_guard lock(g_socketMapLock);
    EXPECT_EQ(g_socketMap[target.m_hSocket], &target);
    EXPECT_EQ(g_socketMap.count(INVALID_SOCKET), 0u);
  }
  close(peer);
}

TEST_F(SocketCore, ClosingDropsTheSocketsQueuedEventsAndTheLastOneFreesTheQueue) {
  int a[2], b[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, a), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, b), 0);
  Probe pa, pb;
  pa.m_hSocket = a[0];
  pb.m_hSocket = b[0];
  Enter(pa, a[0]);
  Enter(pb, b[0]);
  {
    std::lock_guard lock(g_socketEventQueueLock);
    // The queue holds two events for a[0], one for b[0], and one for 999, a descriptor that no
    // probe holds.
    g_socketEventQueue.push_back(MSG{WM_SOCKET_EVENT, a[0], FD_READ});
    g_socketEventQueue.push_back(MSG{WM_SOCKET_EVENT, b[0], FD_READ});
    g_socketEventQueue.push_back(MSG{WM_SOCKET_EVENT, a[0], FD_CLOSE});
    g_socketEventQueue.push_back(MSG{WM_SOCKET_EVENT, 999, FD_CLOSE});
  }
  // Closing pa is expected to remove both a[0] entries: 4 queued minus 2 leaves b[0]'s read first,
  // then the entry for 999.
  pa.Close();
  {
    std::lock_guard lock(g_socketEventQueueLock);
    ASSERT_EQ(g_socketEventQueue.size(), 2u);
    EXPECT_EQ(g_socketEventQueue[0].wParam, b[0]);
  }
  // Closing the last entered socket is expected to empty the queue, including the 999 entry that
  // no close matches.
  pb.Close();
  {
    std::lock_guard lock(g_socketEventQueueLock);
    EXPECT_TRUE(g_socketEventQueue.empty());
  }
  close(a[1]);
  close(b[1]);
}

TEST_F(SocketCore, NestedMessageDrainsTheQueueAndTheOuterDrainFindsFewer) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  Probe p;
  p.m_hSocket = pair[0];
  Enter(p, pair[0]);
  bool nested = false;
  p.onSend = [&] {
    // The flag lets the nested delivery happen only once, so a later write event cannot re-enter
    // without end.
    if (nested) return;
    nested = true;
    // A handler that pumps: the sink is entered again and drains what is queued.
    g_sinkWnd->Deliver(WM_SOCKET_EVENT, pair[0], WSAMAKESELECTREPLY(FD_CLOSE, 0));
  };
  {
    std::lock_guard lock(g_socketEventQueueLock);
    g_socketEventQueue.push_back(MSG{WM_SOCKET_EVENT, pair[0], WSAMAKESELECTREPLY(FD_WRITE, 0)});
    g_socketEventQueue.push_back(MSG{WM_SOCKET_EVENT, pair[0], WSAMAKESELECTREPLY(FD_ACCEPT, 0)});
  }
  // The expected list holds each event once, in queue order. The write handler's nested delivery
  // drains accept, connect and close, so none of them is repeated when the outer drain continues.
  g_sinkWnd->Deliver(WM_SOCKET_EVENT, pair[0], WSAMAKESELECTREPLY(FD_CONNECT, 0));
  EXPECT_EQ(p.calls, (std::vector<std::string>{"write 0", "accept 0", "connect 0", "close 0"}));
  p.Close();
  close(pair[1]);
}

TEST_F(SocketCore, BindTakesOnlyDottedTextAndConnectResolvesNames) {
  struct Case {
    const char* address;
    bool ok;
    const char* bound;
  };
  for (const Case& c : {Case{nullptr, true, "0.0.0.0"}, Case{"0.0.0.0", true, "0.0.0.0"},
                        Case{"127.0.0.1", true, "127.0.0.1"}, Case{"localhost", false, nullptr}}) {
    Probe p;
    const BOOL created = p.Create(0, SOCK_STREAM, FD_CONNECT, c.address);
    ASSERT_EQ(created, c.ok ? TRUE : FALSE) << (c.address ? c.address : "null");
    if (!c.ok) {
      EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
      EXPECT_EQ(p.m_hSocket, INVALID_SOCKET);
      continue;
    }
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    getsockname(p.m_hSocket, reinterpret_cast<sockaddr*>(&sa), &len);
    char text[INET_ADDRSTRLEN];
    EXPECT_STREQ(inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text), c.bound);
  }

  const int listener = Listener();
  Probe byName;
  ASSERT_TRUE(byName.Create(0, SOCK_STREAM, FD_CONNECT | FD_CLOSE, nullptr));
  // On loopback the connect may finish at once, or return WSAEWOULDBLOCK and report later through
  // one FD_CONNECT event. The test accepts either outcome.
  const BOOL now = byName.Connect("localhost", static_cast<UINT>(PortOf(listener)));
  if (!now) {
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  }
  EXPECT_TRUE(now || PumpUntil([&] { return byName.Count("connect 0") == 1; }));
  Probe unknown;
  ASSERT_TRUE(unknown.Create(0, SOCK_STREAM, FD_CONNECT, nullptr));
  EXPECT_FALSE(unknown.Connect("no-such-host.invalid", 1));
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  close(listener);
}

// The platform turns readiness into one event per request: one FD_CONNECT with its error, one
// FD_WRITE per selection that asks for it, FD_READ per arrival, one FD_CLOSE at end of file.
TEST_F(SocketCore, ReadinessBecomesOneShotEventsWithoutSpinning) {
  const int listener = Listener();
  Probe p;
  ASSERT_TRUE(p.Create(0, SOCK_STREAM, FD_CONNECT | FD_READ | FD_CLOSE, "127.0.0.1"));
  // A connect still in progress is not a failure. Its completion comes as the "connect 0" event
  // awaited below.
  if (!p.Connect("127.0.0.1", static_cast<UINT>(PortOf(listener)))) {
    ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  }
  const int peer = AcceptPumping(listener);
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(PumpUntil([&] { return p.Count("connect 0") == 1; }));

  // Selecting FD_WRITE on a connected socket with room in its buffer gives exactly one write
  // event. PumpFor(100) waits to show that no second one follows.
  ASSERT_TRUE(p.AsyncSelect(FD_READ | FD_WRITE | FD_CLOSE));
  PumpFor(100);
  EXPECT_EQ(p.Count("write 0"), 1);

  // Re-armed from another thread: never blocks, and the loop delivers it.
  std::thread([&] { EXPECT_TRUE(p.AsyncSelect(FD_READ | FD_WRITE | FD_CLOSE)); }).join();
  // Selecting again from another thread arms one more write event, taking the count from 1 to 2.
  ASSERT_TRUE(PumpUntil([&] { return p.Count("write 0") == 2; }));

  ASSERT_EQ(write(peer, "xy", 2), 2);
  // The two bytes arrive as one read event. Closing the peer then gives exactly one close at end
  // of file.
  ASSERT_TRUE(PumpUntil([&] { return p.Count("read 0") == 1; }));
  close(peer);
  ASSERT_TRUE(PumpUntil([&] { return p.Count("close 0") == 1; }));
  PumpFor(100);
  EXPECT_EQ(p.calls.size(), 5u);  // connect, 2 writes, read, close: nothing repeats
  close(listener);
}

TEST_F(SocketCore, RefusedConnectionIsOneConnectEventWithItsError) {
  Probe p;
  ASSERT_TRUE(p.Create(0, SOCK_STREAM, FD_CONNECT | FD_READ | FD_CLOSE, "127.0.0.1"));
  // ClosedPort is bound but not listening, so this connect is refused. The refusal comes either at
  // once or after WSAEWOULDBLOCK as a single FD_CONNECT event.
  const BOOL now = p.Connect("127.0.0.1", static_cast<UINT>(ClosedPort()));
  ASSERT_FALSE(now);
  if (WSAGetLastError() == WSAEWOULDBLOCK) {
    ASSERT_TRUE(PumpUntil([&] { return !p.calls.empty(); }));
    // The extra pump shows that no second event follows the refused connect.
    PumpFor(50);
    EXPECT_EQ(p.calls, std::vector<std::string>{"connect " + std::to_string(WSAECONNREFUSED)});
  } else {
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
  }
}

}  // namespace
