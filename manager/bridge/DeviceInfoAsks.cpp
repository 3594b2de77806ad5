#include "DeviceInfoAsks.h"

#include "BridgeOps.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

struct Ask {
  std::string mac;
  DeviceInfoAnswer answer = nullptr;
  // Taken on the window thread with the ask: the workers never read the call table, which tests
  // replace between runs.
  int (*getDeviceInfo)(const char* mac, void* entry, int flags) = nullptr;
};

using Clock = std::chrono::steady_clock;

// Guarded by lock. order lists link ids in asking order; an id without an entry in queued (its ask
// was forgotten or has started) is skipped, so order never holds more than one stale id a link.
// A link in busy has its ask under way (until time_point::max()) or rests after its answer until
// the time given: an ask queued for it meanwhile stays out of order until then.
struct AskQueue {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<int> order;
  std::unordered_map<int, Ask> queued;
  std::unordered_map<int, Clock::time_point> busy;
  std::vector<std::thread> workers;
  int idle = 0;
  bool stopping = false;

  ~AskQueue() { Stop(); }
  void Stop();
  // The links whose rest is over take their turn; when the next rest ends (max: none rests).
  Clock::time_point EndRests(Clock::time_point now);
};

AskQueue& Queue() {
  static AskQueue queue;
  return queue;
}

void PostAnswer(int linkId, std::string mac, bool configurable, DeviceInfoAnswer answer) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || answer == nullptr) return;
  QMetaObject::invokeMethod(
      app, [linkId, mac = std::move(mac), configurable, answer] { answer(linkId, mac, configurable); },
      Qt::QueuedConnection);
}

Clock::time_point AskQueue::EndRests(Clock::time_point now) {
  Clock::time_point next = Clock::time_point::max();
  for (auto it = busy.begin(); it != busy.end();) {
    if (it->second > now) {
      next = std::min(next, it->second);
      ++it;
      continue;
    }
    if (queued.count(it->first) != 0) order.push_back(it->first);
    it = busy.erase(it);
  }
  return next;
}

void WorkerLoop() {
  AskQueue& q = Queue();
  std::unique_lock lock(q.lock);
  for (;;) {
    ++q.idle;
    while (!q.stopping) {
      const Clock::time_point next = q.EndRests(Clock::now());
      if (!q.order.empty()) break;
      if (next == Clock::time_point::max())
        q.wake.wait(lock);
      else
        q.wake.wait_until(lock, next);
    }
    --q.idle;
    if (q.stopping) return;
    const int id = q.order.front();
    q.order.pop_front();
    auto it = q.queued.find(id);
    if (it == q.queued.end()) continue;
    Ask ask = std::move(it->second);
    q.queued.erase(it);
    q.busy[id] = Clock::time_point::max();
    lock.unlock();
    unsigned char scratch[248] = {};
    const bool configurable = ask.getDeviceInfo != nullptr && ask.getDeviceInfo(ask.mac.c_str(), scratch, 0) != 0;
    PostAnswer(id, std::move(ask.mac), configurable, ask.answer);
    lock.lock();
    // The newest ask that came for the link meanwhile waits for the end of the rest; an idle
    // worker watches for it, in case this one is taken by another ask first.
    q.busy[id] = Clock::now() + std::chrono::milliseconds(kDeviceInfoAskRestMs);
    q.wake.notify_one();
  }
}

void AskQueue::Stop() {
  std::vector<std::thread> ending;
  {
    std::lock_guard guard(lock);
    stopping = true;
    order.clear();
    queued.clear();
    ending.swap(workers);
  }
  wake.notify_all();
  for (std::thread& t : ending) t.join();
  std::lock_guard guard(lock);
  busy.clear();
  stopping = false;
}

}  // namespace

void AskDeviceInfo(int linkId, const std::string& mac, DeviceInfoAnswer answer) {
  AskQueue& q = Queue();
  std::lock_guard lock(q.lock);
  if (q.workers.empty() && QCoreApplication::instance() != nullptr) {
    // No worker may post to an application that is being destroyed: its end stops them first.
    qRemovePostRoutine(StopDeviceInfoAsks);
    qAddPostRoutine(StopDeviceInfoAsks);
  }
  const bool added = q.queued.insert_or_assign(linkId, Ask{mac, answer, Links().GetDeviceInfo}).second;
  if (!added || q.busy.count(linkId) != 0) return;
  q.order.push_back(linkId);
  if (static_cast<int>(q.order.size()) > q.idle && static_cast<int>(q.workers.size()) < kDeviceInfoWorkers) {
    try {
      q.workers.emplace_back(WorkerLoop);
    } catch (...) {
      // No thread now: the workers there are take the ask; without any, the row keeps its mark.
    }
  }
  q.wake.notify_one();
}

void ForgetDeviceInfo(int linkId) {
  AskQueue& q = Queue();
  std::lock_guard lock(q.lock);
  q.queued.erase(linkId);
}

void StopDeviceInfoAsks() { Queue().Stop(); }

int QueuedDeviceInfoAsks() {
  AskQueue& q = Queue();
  std::lock_guard lock(q.lock);
  return static_cast<int>(q.queued.size());
}
