/*
 * Runs every communication object on one background thread. Callers on any thread change an
 * object's state under m_lock and signal an eventfd; the I/O thread's Run loop alternates Poll,
 * which turns state into queued deliveries and waits on the descriptors, with Deliver, which calls
 * each notification with the lock released. Poll returns before waiting whenever deliveries are
 * queued, so notifications go out before the next wait. An object leaves the table only in
 * Deliver, after its Close notification, or all at once in Stop; Close and DetachOwner block on
 * m_dispatchDone until the I/O thread has done their part.
 */
#include "ZuCommEngine.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

using Clock = std::chrono::steady_clock;

// The object type the engine hands out; only the engine builds and frees it.
class CZuCommObject : public CZuComm {
 public:
  CZuCommObject(UINT classId, void* owner) : CZuComm(classId, owner) {}
  ~CZuCommObject() override = default;
};

}  // namespace

// Per-object state, all guarded by m_lock; the table key is self.get(), the pointer the caller
// holds.
struct CZuCommEngine::Object {
  std::unique_ptr<CZuCommObject> self;  // freed by the I/O thread after its close notification
  std::unique_ptr<IZuTransport> transport;
  void* owner = nullptr;
  CZuComm::ObjectNotify onCreate, onClose;
  CZuComm::ReadNotify onRead;
  CZuComm::WriteNotify onWrite;
  CZuComm::ErrorNotify onError;
  // The first Poll after Create queues the Create delivery and clears this.
  bool createPending = true;
  // Once set, Find hides the object, so every operation on it fails and only its Close delivery
  // and CLOSE errors still reach the owner.
  bool closing = false;
  bool readPending = false;
  int readTimeoutMs = 0;
  std::vector<BYTE> gathered;  // bytes of the read in progress
  // The read time-out runs from here, so it is a silence after the last bytes, not a limit on the
  // whole read.
  Clock::time_point lastArrival;
  std::deque<std::vector<BYTE>> writes;
  // Bytes of writes.front() already sent.
  size_t writeOffset = 0;
  // Errors found outside the I/O thread's own reads and writes (kind, code), told at its next
  // pass: OPEN from Configure, CLOSE from letting go of the channel.
  std::vector<std::pair<int, int>> errors;
};

// Counters of a real line are looked at least this often even when nothing arrives (a break
// with no data wakes nobody).
constexpr int kLineErrorCheckMs = 500;

// A function-local static: made on first use, destroyed at program exit, when its destructor calls
// Stop.
CZuCommEngine& CZuCommEngine::Instance() {
  static CZuCommEngine engine;
  return engine;
}

CZuCommEngine::~CZuCommEngine() { Stop(); }

// A repeat call returns true without a second thread; the thread id is kept so Close and
// DetachOwner can tell when they are called from inside a notification.
bool CZuCommEngine::Start() {
  std::lock_guard lock(m_lock);
  if (m_running) return true;
  // Index 0 of every poll set; non-blocking so neither Wake nor the drain in Poll can stall.
  m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_wakeFd < 0) return false;
  m_running = true;
  m_thread = std::thread([this] { Run(); });
  m_threadId = m_thread.get_id();
  return true;
}

// m_running is cleared first so Run leaves at its next check; from inside a notification the I/O
// thread cannot join itself and is detached instead.
void CZuCommEngine::Stop() {
  {
    std::lock_guard lock(m_lock);
    if (!m_running) return;
    m_running = false;
  }
  Wake();
  if (m_thread.joinable()) {
    if (std::this_thread::get_id() == m_thread.get_id())
      m_thread.detach();
    else
      m_thread.join();
  }
  std::lock_guard lock(m_lock);
  // Frees every object and its transport with no close notification; the transports' destructors
  // close their descriptors.
  m_objects.clear();
  // Wakes any Close or DetachOwner still waiting; Close's predicate sees !m_running and returns.
  m_dispatchDone.notify_all();
  close(m_wakeFd);
  m_wakeFd = -1;
}

// Adds 1 to the eventfd counter so a poll in progress returns; several wakes before the drain end
// in one return.
void CZuCommEngine::Wake() {
  const uint64_t one = 1;
  if (m_wakeFd >= 0) (void)!write(m_wakeFd, &one, sizeof one);
}

// Poll and Deliver read m_objects directly, because they must still reach closing objects.
CZuCommEngine::Object* CZuCommEngine::Find(CZuComm* object) {
  auto it = m_objects.find(object);
  return it == m_objects.end() || it->second->closing ? nullptr : it->second.get();
}

// The transport is opened outside the lock; after Wake the next Poll queues the Create
// notification.
CZuComm* CZuCommEngine::Create(UINT classId, const std::string& parameters, void* owner,
                               CZuComm::ObjectNotify onCreate) {
  {
    std::lock_guard lock(m_lock);
    if (!m_running) return nullptr;
  }
  std::unique_ptr<IZuTransport> transport;
  if (classId == CZuComm::CLASSID_ZUUDP)
    transport = OpenUdpTransport(parameters);
  else if (classId == CZuComm::CLASSID_ZUCOM)
    transport = OpenSerialTransport(parameters);
  if (!transport) return nullptr;
  auto o = std::make_unique<Object>();
  o->self = std::make_unique<CZuCommObject>(classId, owner);
  o->transport = std::move(transport);
  o->owner = owner;
  o->onCreate = std::move(onCreate);
  CZuComm* object = o->self.get();
  {
    std::lock_guard lock(m_lock);
    m_objects[object] = std::move(o);
  }
  Wake();
  return object;
}

bool CZuCommEngine::IsValid(CZuComm* object) {
  std::lock_guard lock(m_lock);
  return object != nullptr && Find(object) != nullptr;
}

// Clearing the notifications under the lock means none of this owner's objects is called again,
// and the Set* calls refuse them from now on since o->owner is null. A notification copied out
// before the clear may still be running, so a caller on another thread waits until m_dispatchOwner
// is no longer this owner; on the I/O thread that wait would never end.
void CZuCommEngine::DetachOwner(void* owner) {
  std::unique_lock lock(m_lock);
  for (auto& [key, o] : m_objects) {
    if (o->owner != owner) continue;
    o->owner = nullptr;
    o->onCreate = nullptr;
    o->onClose = nullptr;
    o->onRead = nullptr;
    o->onWrite = nullptr;
    o->onError = nullptr;
  }
  if (std::this_thread::get_id() == m_threadId) return;
  m_dispatchDone.wait(lock, [&] { return m_dispatchOwner != owner; });
}

// Objects with no owner, whether created without one or detached, keep no notifications.
void CZuCommEngine::SetClose(CZuComm* object, CZuComm::ObjectNotify n) {
  std::lock_guard lock(m_lock);
  if (Object* o = Find(object); o && o->owner) o->onClose = std::move(n);
}
void CZuCommEngine::SetRead(CZuComm* object, CZuComm::ReadNotify n) {
  std::lock_guard lock(m_lock);
  if (Object* o = Find(object); o && o->owner) o->onRead = std::move(n);
}
void CZuCommEngine::SetWrite(CZuComm* object, CZuComm::WriteNotify n) {
  std::lock_guard lock(m_lock);
  if (Object* o = Find(object); o && o->owner) o->onWrite = std::move(n);
}
void CZuCommEngine::SetError(CZuComm* object, CZuComm::ErrorNotify n) {
  std::lock_guard lock(m_lock);
  if (Object* o = Find(object); o && o->owner) o->onError = std::move(n);
}

// A negative time-out becomes 0, which ends the read as soon as any bytes have been gathered.
int CZuCommEngine::Read(CZuComm* object, int timeoutMs) {
  {
    std::lock_guard lock(m_lock);
    Object* o = Find(object);
    if (!o) return 0;
    o->readPending = true;
    o->readTimeoutMs = std::max(0, timeoutMs);
  }
  Wake();
  return 1;
}

// The transport's Configure runs here on the caller's thread. Example: -EINVAL is queued as an
// OPEN error with code EINVAL and the caller gets 0; a result of 1 is returned as is.
int CZuCommEngine::Configure(CZuComm* object, const std::string& settings) {
  {
    std::lock_guard lock(m_lock);
    Object* o = Find(object);
    if (!o) return 0;
    const int result = o->transport->Configure(settings);
    if (result >= 0) return result;
    o->errors.emplace_back(CZuComm::OPEN, -result);
  }
  Wake();
  return 0;
}

// A second call does nothing; the null transport is what Close's wait tests for.
void CZuCommEngine::ReleaseChannel(Object& o) {
  if (!o.transport) return;
  if (const int error = o.transport->Shutdown()) o.errors.emplace_back(CZuComm::CLOSE, error);
  o.transport.reset();
}

// The Close notification comes later from Poll; from the I/O thread the channel is released at
// once, elsewhere the caller waits until the transport is gone, the object removed, or the engine
// stopped.
int CZuCommEngine::Close(CZuComm* object) {
  std::unique_lock lock(m_lock);
  Object* o = Find(object);
  if (!o) return 0;
  o->closing = true;
  // The channel is released before Close returns, so that a new object may take its port at
  // once. On the I/O thread nothing polls it now; elsewhere the I/O thread lets go of it.
  if (std::this_thread::get_id() == m_threadId) {
    ReleaseChannel(*o);
    return 1;
  }
  lock.unlock();
  Wake();
  lock.lock();
  m_dispatchDone.wait(lock, [&] {
    auto it = m_objects.find(object);
    return !m_running || it == m_objects.end() || !it->second->transport;
  });
  return 1;
}

// A zero length is queued as an empty entry; Poll completes it with a write notification of 0 and
// sends nothing.
int CZuCommEngine::Write(CZuComm* object, const BYTE* data, int length) {
  if (length < 0 || (length > 0 && !data)) return 0;
  {
    std::lock_guard lock(m_lock);
    Object* o = Find(object);
    if (!o) return 0;
    o->writes.emplace_back(data, data + length);
  }
  Wake();
  return 1;
}

// Example: three entries queued with 10 of the first's 100 bytes out leaves only that first entry.
void CZuCommEngine::StopWrite(CZuComm* object) {
  std::lock_guard lock(m_lock);
  Object* o = Find(object);
  if (!o || o->writes.empty()) return;
  // A datagram or chunk that has started goes out whole; the rest is dropped.
  if (o->writeOffset > 0)
    o->writes.resize(1);
  else
    o->writes.clear();
}

// gathered is moved into the delivery and the read disarmed, so one Read call yields at most one
// read notification.
void CZuCommEngine::FinishRead(Object& o, std::vector<Delivery>& out) {
  Delivery d;
  d.object = o.self.get();
  d.kind = Kind::Read;
  d.data.swap(o.gathered);
  o.gathered.clear();
  o.readPending = false;
  out.push_back(std::move(d));
}

// Each pass runs one Poll, then its deliveries in order; the loop ends only when Stop clears
// m_running.
void CZuCommEngine::Run() {
  std::vector<Delivery> deliveries;
  for (;;) {
    {
      std::lock_guard lock(m_lock);
      if (!m_running) return;
    }
    deliveries.clear();
    Poll(deliveries);
    for (Delivery& d : deliveries) Deliver(d);
  }
}

void CZuCommEngine::Poll(std::vector<Delivery>& out) {
  std::vector<pollfd> fds;
  std::vector<CZuComm*> keys;
  // -1 waits until a wake or I/O; lowered below to the nearest read deadline or the line-error
  // check.
  int timeoutMs = -1;
  {
    std::lock_guard lock(m_lock);
    fds.push_back({m_wakeFd, POLLIN, 0});
    keys.push_back(nullptr);
    const Clock::time_point now = Clock::now();
    for (auto it = m_objects.begin(); it != m_objects.end();) {
      Object& o = *it->second;
      if (o.closing) {
        // A failed close is told first; the close notification goes out once and the object
        // is freed after it (Deliver).
        ReleaseChannel(o);
        for (auto [kind, code] : o.errors) out.push_back(Delivery{o.self.get(), Kind::Error, {}, kind, code});
        o.errors.clear();
        Delivery d;
        d.object = o.self.get();
        d.kind = Kind::Close;
        out.push_back(std::move(d));
        // Lets a Close waiting on another thread return, now that the transport is null.
        m_dispatchDone.notify_all();
        ++it;
        continue;
      }
      if (o.createPending) {
        o.createPending = false;
        Delivery d;
        d.object = o.self.get();
        d.kind = Kind::Create;
        out.push_back(std::move(d));
      }
      // While any real line is open the poll never waits longer than 500 ms.
      if (o.transport->WatchesLineErrors()) {
        if (const unsigned flags = o.transport->TakeLineErrors())
          o.errors.emplace_back(CZuComm::DEVICE, static_cast<int>(flags));
        timeoutMs = timeoutMs < 0 ? kLineErrorCheckMs : std::min(timeoutMs, kLineErrorCheckMs);
      }
      for (auto [kind, code] : o.errors) out.push_back(Delivery{o.self.get(), Kind::Error, {}, kind, code});
      o.errors.clear();
      // The time-out starts only once bytes have arrived, so a read with nothing arriving waits
      // with no limit. Example: time-out 50, last bytes 20 ms ago, so poll waits at most 30 ms.
      if (o.readPending && !o.gathered.empty()) {
        const auto due = o.lastArrival + std::chrono::milliseconds(o.readTimeoutMs);
        if (o.readTimeoutMs == 0 || due <= now) {
          FinishRead(o, out);
        } else {
          // Rounded up so the wake never comes before the deadline: 29.2 ms left waits 30.
          const int left = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
          timeoutMs = timeoutMs < 0 ? left : std::min(timeoutMs, left);
        }
      }
      // Only what is wanted is polled; with no read pending, incoming bytes stay in the channel.
      short events = 0;
      if (o.readPending) events |= POLLIN;
      if (!o.writes.empty()) events |= POLLOUT;
      if (events) {
        fds.push_back({o.transport->Fd(), events, 0});
        keys.push_back(it->first);
      }
      ++it;
    }
  }
  if (!out.empty()) return;  // deliver first; poll again afterwards
  // On a failed poll the pass ends and Run rebuilds the set.
  if (poll(fds.data(), fds.size(), timeoutMs) < 0) return;
  // Draining resets the counter so the eventfd stops reading ready.
  if (fds[0].revents & POLLIN) {
    uint64_t count = 0;
    (void)!read(m_wakeFd, &count, sizeof count);
  }
  // Each object is looked up again by key, since it may have been closed or removed while
  // unlocked.
  std::lock_guard lock(m_lock);
  for (size_t i = 1; i < fds.size(); ++i) {
    Object* o = Find(keys[i]);
    if (!o || !fds[i].revents) continue;
    // POLLERR and POLLHUP also go through Receive, so the failure comes back as a -errno.
    if (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) {
      std::vector<BYTE> buffer;
      const int n = o->transport->Receive(buffer);
      if (n > 0 && o->readPending) {
        o->gathered.insert(o->gathered.end(), buffer.begin(), buffer.begin() + n);
        o->lastArrival = Clock::now();
        // A serial read ends at 4096 gathered bytes even before its time-out; each UDP datagram is
        // one notification.
        if (o->transport->EndsReadPerArrival() || o->gathered.size() >= 4096) FinishRead(*o, out);
      } else if (n < 0 && n != -EAGAIN) {
        Delivery d{keys[i], Kind::Error, {}, CZuComm::READ, -n};
        out.push_back(std::move(d));
        // A line that keeps failing (a port that went away) would fail every poll: stop reading
        // until the owner asks again.
        if (!o->transport->EndsReadPerArrival()) o->readPending = false;
      }
    }
    // Only the front entry is sent. Example: a 100-byte entry sent as 60 then 40 gives one write
    // notification of 100.
    if ((fds[i].revents & POLLOUT) && !o->writes.empty()) {
      std::vector<BYTE>& front = o->writes.front();
      const int n = front.empty() ? 0
                                  : o->transport->Send(front.data() + o->writeOffset,
                                                       static_cast<int>(front.size() - o->writeOffset));
      if (n >= 0) {
        o->writeOffset += n;
        if (o->writeOffset >= front.size()) {
          Delivery d{keys[i], Kind::Write, {}, static_cast<int>(front.size()), 0};
          out.push_back(std::move(d));
          o->writes.pop_front();
          o->writeOffset = 0;
        }
      } else if (n != -EAGAIN) {
        Delivery d{keys[i], Kind::Error, {}, CZuComm::WRITE, -n};
        out.push_back(std::move(d));
        o->writes.pop_front();
        o->writeOffset = 0;
      }
    }
  }
}

// Notifications are copied out under the lock so a later DetachOwner clearing them cannot destroy
// one while it runs; create, read and write notifications are dropped once the object is closing.
void CZuCommEngine::Deliver(Delivery& d) {
  std::unique_lock lock(m_lock);
  auto it = m_objects.find(d.object);
  if (it == m_objects.end()) return;
  Object& o = *it->second;
  std::function<void()> call;
  switch (d.kind) {
    case Kind::Create:
      if (o.onCreate && !o.closing) call = [f = o.onCreate, obj = d.object] { f(obj); };
      break;
    case Kind::Read:
      if (o.onRead && !o.closing)
        call = [f = o.onRead, obj = d.object, &d] {
          f(d.data.empty() ? nullptr : d.data.data(), static_cast<int>(d.data.size()), obj);
        };
      break;
    case Kind::Write:
      if (o.onWrite && !o.closing) call = [f = o.onWrite, obj = d.object, n = d.a] { f(n, obj); };
      break;
    case Kind::Error:
      // A failed close is told although the object is closing.
      if (o.onError && (!o.closing || d.a == CZuComm::CLOSE))
        call = [f = o.onError, obj = d.object, k = d.a, c = d.b] { f(k, c, obj); };
      break;
    case Kind::Close:
      if (o.onClose) call = [f = o.onClose, obj = d.object] { f(obj); };
      break;
  }
  std::unique_ptr<Object> freed;
  // Removed from the table before onClose runs, so inside it IsValid is false; freed keeps the
  // object alive until the notification has returned.
  if (d.kind == Kind::Close) {
    freed = std::move(it->second);
    m_objects.erase(it);
  }
  if (call) {
    // Recorded for DetachOwner; any exception is swallowed so the I/O thread keeps running.
    m_dispatchOwner = o.owner;
    lock.unlock();
    try {
      call();
    } catch (...) {}
    lock.lock();
    m_dispatchOwner = nullptr;
    // DetachOwner waiters check m_dispatchOwner again.
    m_dispatchDone.notify_all();
  }
  lock.unlock();
  freed.reset();  // the object goes after its close notification
}
