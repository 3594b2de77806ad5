#include "ZuIdentityWait.h"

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
int g_nLinkLogIntervalMs = 60000;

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

// Window thread only.
QPointer<QTimer> g_waitTimer __attribute__((init_priority(1000)));
long long g_nClosedOverLimit = 0;
long long g_nClosedAfterTime = 0;
bool g_bClosesLogged = false;
Clock::time_point g_lastCloseLog;
bool g_bAcceptPaused = false;
bool g_bAcceptPauseLogged = false;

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
      g_nClosedOverLimit + g_nClosedAfterTime, g_nClosedOverLimit, static_cast<long long>(g_nMaxAwaitingIdentity),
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

// g_linkTableLock held: the id of the link that has waited longest, or 0.
int OldestWaitingLocked() {
  while (!g_waiting.empty()) {
    const Waiting w = g_waiting.front();
    g_waiting.pop_front();
    if (StillWaitingLocked(w)) return w.id;
  }
  return 0;
}

void ResumeAccepting() {
  if (!g_bAcceptPaused) return;
  g_bAcceptPaused = false;
  if (g_bListening && g_listenSocket.m_hSocket != INVALID_SOCKET) g_listenSocket.AsyncSelect(FD_ACCEPT | FD_CLOSE);
}

}  // namespace

void AwaitIdentityLocked(CZuConnectSocket& link) {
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
      } else if (g_nAwaiting - static_cast<int>(overLimit.size() + expired.size()) > g_nMaxAwaitingIdentity) {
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
  int oldest;
  {
    std::lock_guard lock(g_linkTableLock);
    oldest = OldestWaitingLocked();
  }
  if (oldest != 0) {
    CloseConnect(oldest);
    ++g_nClosedOverLimit;
    EnforceIdentityWait();
  }
  if (!g_bAcceptPauseLogged) {
    g_bAcceptPauseLogged = true;
    Log("Ombrelis: accepting connections paused for %d ms at a time: no descriptor or memory left (error %d)",
        g_nAcceptPauseMs, error);
  }
  // Without an event loop nothing could end the pause: the listener goes on as it was.
  if (!g_sinkWnd || !QAbstractEventDispatcher::instance()) return false;
  g_bAcceptPaused = true;
  g_listenSocket.AsyncSelect(0);
  QTimer::singleShot(g_nAcceptPauseMs, g_sinkWnd, [] { ResumeAccepting(); });
  return true;
}

void AcceptSucceeded() { g_bAcceptPauseLogged = false; }

void ResetAcceptPause() { g_bAcceptPaused = false; }
