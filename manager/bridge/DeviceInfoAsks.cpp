#include "DeviceInfoAsks.h"

#include "BridgeOps.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

struct Ask {
  std::string mac;
  DeviceInfoAnswer answer = nullptr;
  // Taken on the window thread with the ask: the workers never read the call table, which tests
  // replace between runs.
  int (*getDeviceInfo)(const char* mac, void* entry, int flags) = nullptr;
};

// Guarded by lock. order lists link ids in asking order; an id without an entry in queued (its ask
// was forgotten or has started) is skipped, so order never holds more than one stale id a link.
// A link in running has its ask under way: an ask queued for it meanwhile stays out of order until
// that one has its answer, so a device that keeps changing who it is costs one ask at a time.
struct AskQueue {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<int> order;
  std::unordered_map<int, Ask> queued;
  std::unordered_set<int> running;
  std::vector<std::thread> workers;
  int idle = 0;
  bool stopping = false;

  ~AskQueue() { Stop(); }
  void Stop();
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

void WorkerLoop() {
  AskQueue& q = Queue();
  std::unique_lock lock(q.lock);
  for (;;) {
    ++q.idle;
    q.wake.wait(lock, [&] { return q.stopping || !q.order.empty(); });
    --q.idle;
    if (q.stopping) return;
    const int id = q.order.front();
    q.order.pop_front();
    auto it = q.queued.find(id);
    if (it == q.queued.end()) continue;
    Ask ask = std::move(it->second);
    q.queued.erase(it);
    q.running.insert(id);
    lock.unlock();
    unsigned char scratch[248] = {};
    const bool configurable = ask.getDeviceInfo != nullptr && ask.getDeviceInfo(ask.mac.c_str(), scratch, 0) != 0;
    PostAnswer(id, std::move(ask.mac), configurable, ask.answer);
    lock.lock();
    q.running.erase(id);
    // The newest ask that came for the link meanwhile takes its turn now.
    if (q.queued.count(id) != 0) q.order.push_back(id);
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
  if (!added || q.running.count(linkId) != 0) return;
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
