#include "ZuIdentityWait.h"

#include "DescriptorReserve.h"
#include "LinkTable.h"

#include <QAbstractEventDispatcher>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <deque>

int g_nMaxAwaitingIdentity = 256;
int g_nIdentityWaitMs = 30000;
int g_nAcceptPauseMs = 1000;
int g_nAwaitingRoomQuietMs = 10000;
int g_nLinkLogIntervalMs = 60000;
// A save needs one or two at a time and the configuration questions at most 16: twice that.
int g_nDescriptorReserve = 32;

namespace {

void LogToStandardError(const char* line) { std::fprintf(stderr, "%s\n", line); }

}  // namespace

void (*g_pfnLinkLog)(const char* line) = &LogToStandardError;

namespace {

using Clock = std::chrono::steady_clock;

struct Waiting {
  int id;
  Clock::time_point deadline;
};

// g_linkTableLock: accepted links in the order they came, each with the time by which it must
// identify. Entries of links that identified or left stay until they reach the front.
// Built before the application object and destroyed after it: unloading closes links.
std::deque<Waiting> g_waiting __attribute__((init_priority(1000)));
int g_nAwaiting = 0;
// How many may wait at once: g_nMaxAwaitingIdentity, less once the descriptors ran out with fewer,
// until a quiet spell (g_nAwaitingRoomQuietMs) without running out has passed.
int g_nAwaitingRoom = -1;
// The descriptors freed when they run out: the next accepts then push out the oldest instead of
// failing, and a real device in the listen queue behind a flood is reached at full speed.
constexpr int kFreedWhenOut = 16;

int AwaitingRoom() {
  return g_nAwaitingRoom < 0 ? g_nMaxAwaitingIdentity : std::min(g_nAwaitingRoom, g_nMaxAwaitingIdentity);
}

// Window thread only.
QPointer<QTimer> g_waitTimer __attribute__((init_priority(1000)));
long long g_nClosedOverLimit = 0;
long long g_nClosedAfterTime = 0;
bool g_bClosesLogged = false;
Clock::time_point g_lastCloseLog;
bool g_bAcceptPaused = false;
bool g_bAcceptPauseLogged = false;
Clock::time_point g_lastAcceptFailure;
// Built before the application object and destroyed after it: unloading stops listening.
DescriptorReserve g_reserve __attribute__((init_priority(1000)));

template <typename... Args>
void Log(const char* format, Args... args) {
  char line[256];
  std::snprintf(line, sizeof line, format, args...);
  if (auto log = g_pfnLinkLog) log(line);
}

// One line for every close since the last one, unless that was too recent; then the time when the
// next line may come.
Clock::time_point LogClosesNowAndThen(Clock::time_point now) {
  const auto interval = std::chrono::milliseconds(g_nLinkLogIntervalMs);
  if (g_nClosedOverLimit + g_nClosedAfterTime == 0) return Clock::time_point::max();
  if (g_bClosesLogged && now - g_lastCloseLog < interval) return g_lastCloseLog + interval;
  Log("Ombrelis: closed %lld connections that did not identify (%lld over the limit of %lld waiting, %lld after "
      "%lld s)",
      g_nClosedOverLimit + g_nClosedAfterTime, g_nClosedOverLimit, static_cast<long long>(AwaitingRoom()),
      g_nClosedAfterTime, static_cast<long long>(g_nIdentityWaitMs / 1000));
  g_nClosedOverLimit = g_nClosedAfterTime = 0;
  g_bClosesLogged = true;
  g_lastCloseLog = now;
  return Clock::time_point::max();
}

// The timer that enforces the next deadline; none without an event loop on this thread (the next
// accept enforces them then).
void ArmTimer(Clock::time_point when, Clock::time_point now) {
  if (!g_waitTimer) {
    if (when == Clock::time_point::max() || !g_sinkWnd || !QAbstractEventDispatcher::instance()) return;
    g_waitTimer = new QTimer(g_sinkWnd);
    g_waitTimer->setSingleShot(true);
    QObject::connect(g_waitTimer, &QTimer::timeout, [] { EnforceIdentityWait(); });
  }
  if (when == Clock::time_point::max()) {
    g_waitTimer->stop();
    return;
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count() + 1;
  g_waitTimer->start(static_cast<int>(std::max<long long>(ms, 0)));
}

// g_linkTableLock held: the entry names a link that still waits.
bool StillWaitingLocked(const Waiting& w) {
  const CZuConnectSocket* link = FindLinkLocked(w.id);
  return link && link->m_bAwaitingIdentity;
}

void ResumeAccepting() {
  if (!g_bAcceptPaused) return;
  g_bAcceptPaused = false;
  if (g_bListening && g_listenSocket.m_hSocket != INVALID_SOCKET) g_listenSocket.AsyncSelect(FD_ACCEPT | FD_CLOSE);
}

}  // namespace

void AwaitIdentityLocked(CZuConnectSocket& link) {
  // What ran the descriptors out (a flood, a burst of other work) may have passed long ago: once
  // accepting has gone well for a quiet spell, devices that dial in together must not push each
  // other out. Should it come back, the next failure makes room again.
  if (g_nAwaitingRoom >= 0 && Clock::now() - g_lastAcceptFailure >= std::chrono::milliseconds(g_nAwaitingRoomQuietMs))
    g_nAwaitingRoom = -1;
  link.m_bAwaitingIdentity = true;
  ++g_nAwaiting;
  g_waiting.push_back(Waiting{link.m_nId, Clock::now() + std::chrono::milliseconds(g_nIdentityWaitMs)});
}

void EndIdentityWaitLocked(CZuConnectSocket& link) {
  if (!link.m_bAwaitingIdentity) return;
  link.m_bAwaitingIdentity = false;
  --g_nAwaiting;
  if (g_nAwaiting == 0) g_waiting.clear();
}

void EnforceIdentityWait() {
  const Clock::time_point now = Clock::now();
  std::vector<int> overLimit;
  std::vector<int> expired;
  Clock::time_point next = Clock::time_point::max();
  {
    std::lock_guard lock(g_linkTableLock);
    while (!g_waiting.empty()) {
      const Waiting w = g_waiting.front();
      if (!StillWaitingLocked(w)) {
        g_waiting.pop_front();
      } else if (g_nAwaiting - static_cast<int>(overLimit.size() + expired.size()) > AwaitingRoom()) {
        overLimit.push_back(w.id);
        g_waiting.pop_front();
      } else if (w.deadline <= now) {
        expired.push_back(w.id);
        g_waiting.pop_front();
      } else {
        next = w.deadline;
        break;
      }
    }
  }
  // Each goes with its closed callback; the table's count follows as it leaves.
  for (int id : overLimit) CloseConnect(id);
  for (int id : expired) CloseConnect(id);
  g_nClosedOverLimit += static_cast<long long>(overLimit.size());
  g_nClosedAfterTime += static_cast<long long>(expired.size());
  ArmTimer(std::min(next, LogClosesNowAndThen(now)), now);
}

bool PauseAcceptingAfter(int error) {
  if (error != WSAEMFILE && error != WSAENOBUFS) return false;
  // What the links left is the program's now; accepting waits until the reserve can be held again.
  g_reserve.Release();
  {
    // Fewer may wait from now on: the ones that have waited longest make room.
    std::lock_guard lock(g_linkTableLock);
    if (g_nAwaiting > 0) g_nAwaitingRoom = std::max(1, std::min(AwaitingRoom(), g_nAwaiting - kFreedWhenOut));
  }
  EnforceIdentityWait();
  // Said once; again only after a quiet spell of the log's interval.
  const Clock::time_point now = Clock::now();
  if (!g_bAcceptPauseLogged || now - g_lastAcceptFailure >= std::chrono::milliseconds(g_nLinkLogIntervalMs)) {
    g_bAcceptPauseLogged = true;
    Log("Ombrelis: accepting connections paused for %d ms at a time: no descriptor or memory left but the %d kept "
        "for the program's own use (error %d)",
        g_nAcceptPauseMs, g_nDescriptorReserve, error);
  }
  g_lastAcceptFailure = now;
  // Without an event loop nothing could end the pause: the listener goes on as it was.
  if (!g_sinkWnd || !QAbstractEventDispatcher::instance()) return false;
  g_bAcceptPaused = true;
  g_listenSocket.AsyncSelect(0);
  QTimer::singleShot(g_nAcceptPauseMs, g_sinkWnd, [] { ResumeAccepting(); });
  return true;
}

bool MayAccept() {
  if (g_reserve.Take(g_nDescriptorReserve)) return true;
  // FD_ACCEPT comes again only after an accept: without a pause to end, it is selected afresh.
  if (!PauseAcceptingAfter(WSAEMFILE)) g_listenSocket.AsyncSelect(FD_ACCEPT | FD_CLOSE);
  return false;
}

void AfterAccept() {
  if (!g_reserve.RoomBeside()) PauseAcceptingAfter(WSAEMFILE);
}

void ResetAcceptPause() {
  g_bAcceptPaused = false;
  g_nAwaitingRoom = -1;
  g_reserve.Release();
}
