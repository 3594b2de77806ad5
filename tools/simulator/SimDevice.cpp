/*
 * Runs the simulated device's own I/O thread: one poll loop over a wake eventfd, the server-mode
 * listeners, client-mode dials still connecting, and every link socket. Callers on any thread put
 * OutItems on a SimLink's queue under its mutex and write to the eventfd. The loop then writes
 * each queue in order, keeping per-item pauses and carrying out queued closes and resets. It also
 * reads incoming bytes, decodes them into PcEvents, records them and sends echoes or config
 * answers. Links are only ever appended to the device's list; an ended link keeps its record with
 * its fd closed, and in client mode the channel may be dialed again.
 */
#include "SimDevice.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>

namespace velto::sim {

namespace {

using Clock = std::chrono::steady_clock;

// Reads errno when called, so a caller that does other work first must save and restore errno, as
// Start does.
std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Accepts only IPv4 text; on false, addr is left zeroed apart from family and port.
bool MakeAddress(const std::string& host, uint16_t port, sockaddr_in& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  return inet_pton(AF_INET, host.c_str(), &addr.sin_addr) == 1;
}

// Gives 0 when getsockname fails; for a socket bound to port 0 this reads the ephemeral port the
// kernel picked.
uint16_t LocalPortOf(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

// The PC end of a link, as the device's status reports it.
std::pair<std::string, uint16_t> PeerOf(int fd) {
  // On failure the status shows an empty address and port 0.
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {std::string(), 0};
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
  return {text, ntohs(addr.sin_port)};
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

const char* LinkEndName(LinkEnd end) {
  switch (end) {
    case LinkEnd::Open: return "open";
    case LinkEnd::PeerClosed: return "closed by the PC";
    case LinkEnd::PeerReset: return "reset by the PC";
    case LinkEnd::ClosedHere: return "closed by the device";
    case LinkEnd::Failed: return "failed";
  }
  // Reached only for a value outside the listed enumerators.
  return "?";
}

// ---- SimLink ------------------------------------------------------------------------------

SimLink::SimLink(SimDevice& device, uint8_t channel, int fd)
    : m_device(device),
      m_channel(channel),
      m_fd(fd),
      m_localPort(LocalPortOf(fd)),
      m_decoder(device.Config().configBlock.size()) {
  // Read once here, so PeerAddr and PeerPort stay valid after the fd is closed.
  std::tie(m_peerAddr, m_peerPort) = PeerOf(fd);
}

void SimLink::Enqueue(OutItem item) {
  {
    std::lock_guard lock(m_mutex);
    // Once the link has ended, anything queued is dropped without notice.
    if (m_end != LinkEnd::Open) return;
    m_out.push_back(std::move(item));
  }
  // The wake makes the poll loop rebuild its poll set and flush this queue on its next pass.
  m_device.Wake();
}

void SimLink::SendRaw(const Bytes& bytes, int delayMs) {
  OutItem item;
  item.bytes = bytes;
  item.delayMs = delayMs;
  Enqueue(std::move(item));
}

void SimLink::SendData(const Bytes& data, int delayMs) { SendRaw(EncodeChannelData(m_channel, data), delayMs); }

// Example: a 512-byte block with configSplit {300, 212} goes out as FA F0 plus 300 bytes at once,
// then 212 bytes after configPauseMs. With {100} the first piece carries 100 bytes and the
// remaining 412 follow in one piece.
void SimLink::SendConfigBlock() {
  const SimConfig& config = m_device.Config();
  const Bytes& block = config.configBlock;
  std::vector<size_t> pieces = config.configSplit;
  if (pieces.empty()) pieces.push_back(block.size());
  size_t offset = 0;
  for (size_t i = 0; i < pieces.size() && offset < block.size(); ++i) {
    size_t n = std::min(pieces[i], block.size() - offset);
    // Only the first piece carries the header, so the PC sees a single FA F0 followed by the whole
    // block.
    Bytes piece = i == 0 ? EncodeConfigBlockHeader() : Bytes{};
    piece.insert(piece.end(), block.begin() + offset, block.begin() + offset + n);
    SendRaw(piece, i == 0 ? 0 : config.configPauseMs);
    offset += n;
  }
  // Pieces that add up to less than the block still deliver every byte; the rest is sent after one
  // more pause.
  if (offset < block.size()) SendRaw(Bytes(block.begin() + offset, block.end()), config.configPauseMs);
}

void SimLink::Announce(bool identify) {
  const SimConfig& c = m_device.Config();
  SendRaw(EncodeAnnouncement(m_channel, c.mac, c.model, c.switches, identify));
}

// Goes through the queue, so every item queued earlier is written before the socket closes.
void SimLink::Close() {
  OutItem item;
  item.kind = OutItem::Close_;
  Enqueue(std::move(item));
}

void SimLink::Reset() {
  OutItem item;
  item.kind = OutItem::Reset_;
  Enqueue(std::move(item));
}

Bytes SimLink::Received() const {
  std::lock_guard lock(m_mutex);
  return m_received;
}

std::vector<PcEvent> SimLink::Events() const {
  std::lock_guard lock(m_mutex);
  return m_events;
}

std::vector<PcEvent> SimLink::EventsOf(PcEventKind kind) const {
  std::lock_guard lock(m_mutex);
  std::vector<PcEvent> out;
  for (const PcEvent& e : m_events)
    if (e.kind == kind) out.push_back(e);
  return out;
}

size_t SimLink::Count(PcEventKind kind) const {
  std::lock_guard lock(m_mutex);
  return std::count_if(m_events.begin(), m_events.end(), [kind](const PcEvent& e) { return e.kind == kind; });
}

Bytes SimLink::DataReceived() const {
  std::lock_guard lock(m_mutex);
  return m_data;
}

LinkEnd SimLink::End() const {
  std::lock_guard lock(m_mutex);
  return m_end;
}

bool SimLink::SendQueueEmpty() const {
  std::lock_guard lock(m_mutex);
  return m_out.empty();
}

// Clears only the record: the end state and the send queue stay as they are.
void SimLink::ClearRecord() {
  std::lock_guard lock(m_mutex);
  m_received.clear();
  m_events.clear();
  m_data.clear();
  m_receivedCount = 0;
  m_dataCount = 0;
}

// pred runs without m_mutex held, so it may call this link's locking snapshot methods. The 5 ms
// wait bounds the delay for a pred that depends on state which never signals m_changed.
bool SimLink::WaitUntil(const std::function<bool()>& pred, int timeoutMs) const {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (pred()) return true;
    if (Clock::now() >= deadline) return false;
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(5));
  }
}

// ---- SimDevice ----------------------------------------------------------------------------

SimDevice::SimDevice(SimConfig config) : m_config(std::move(config)) {
  // Lives as long as the device: other threads may wake the I/O thread at any time.
  m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // Byte i is i truncated to 8 bits, so 512 bytes run through 0..255 twice.
  if (m_config.configBlock.empty()) {
    m_config.configBlock.resize(kConfigBlockSize);
    for (size_t i = 0; i < kConfigBlockSize; ++i) m_config.configBlock[i] = static_cast<uint8_t>(i);
  }
}

SimDevice::~SimDevice() {
  // Stop joins the I/O thread before the wake fd it polls is closed.
  Stop();
  if (m_wakeFd >= 0) close(m_wakeFd);
}

void SimDevice::SetLastError(const std::string& text) {
  std::lock_guard lock(m_mutex);
  m_lastError = text;
}

std::string SimDevice::LastError() const {
  std::lock_guard lock(m_mutex);
  return m_lastError;
}

void SimDevice::Log(uint8_t channel, const std::string& text) {
  // Usually runs on the I/O thread, but Stop also reaches it on the caller's thread for each link
  // still open.
  if (m_config.onLinkState) m_config.onLinkState(channel, text);
}

// Stop leaves m_listenPorts in place, so a Restart binds the same port again, even one the kernel
// chose.
uint16_t SimDevice::ListenPort(uint8_t channel) const {
  std::lock_guard lock(m_mutex);
  for (auto& [ch, port] : m_listenPorts)
    if (ch == channel) return port;
  return 0;
}

bool SimDevice::Start() {
  // A second Start while running changes nothing and reports success.
  if (m_running) return true;
  if (m_wakeFd < 0) {
    SetLastError(ErrnoText("eventfd"));
    return false;
  }
  bool ok = true;
  for (uint8_t ch : m_config.channels) {
    if (m_config.mode == SimMode::Server) {
      uint16_t port = ListenPort(ch);
      // Example: port 5000 and channel 3 give 5002; port 0 stays 0, so bind picks an ephemeral
      // port.
      if (port == 0 && m_config.port != 0) port = static_cast<uint16_t>(m_config.port + ch - 1);
      sockaddr_in addr;
      if (!MakeAddress(m_config.host, port, addr)) {
        SetLastError("not an IPv4 address: " + m_config.host);
        ok = false;
        // A bad host ends the loop, but the I/O thread below still starts for channels already set
        // up.
        break;
      }
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      int one = 1;
      if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
          bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
        // Building the text below may allocate and change errno, so it is saved first.
        const int error = errno;
        std::string where = "listen on " + m_config.host + (port != 0 ? ":" + std::to_string(port) : std::string());
        errno = error;
        SetLastError(ErrnoText(where.c_str()));
        if (fd >= 0) close(fd);
        ok = false;
        // One channel's failure does not stop the others from listening.
        continue;
      }
      std::lock_guard lock(m_mutex);
      m_listeners.emplace_back(ch, fd);
      auto it = std::find_if(m_listenPorts.begin(), m_listenPorts.end(), [ch](auto& p) { return p.first == ch; });
      // Keeps the port actually bound, so ListenPort and later Restarts see an ephemeral port too.
      if (it == m_listenPorts.end())
        m_listenPorts.emplace_back(ch, LocalPortOf(fd));
      else
        it->second = LocalPortOf(fd);
    } else {
      sockaddr_in addr;
      if (!MakeAddress(m_config.host, m_config.port, addr)) {
        SetLastError("not an IPv4 address: " + m_config.host);
        ok = false;
        break;
      }
      Dial dial;
      dial.channel = ch;
      // Due at once; the connect itself happens on the I/O thread in Run.
      dial.next = Clock::now();
      m_dials.push_back(dial);
    }
  }
  // Set even when ok is false, so whatever did start keeps running.
  m_running = true;
  m_thread = std::thread([this] { Run(); });
  return ok;
}

void SimDevice::Stop() {
  if (!m_running) return;
  // Cleared before links are ended, so OnLinkEnd's ScheduleRedial adds no dial after the loop is
  // gone.
  m_running = false;
  Wake();
  // Joined before any socket is closed, so no fd is closed while the loop is still polling it.
  m_thread.join();
  std::vector<std::shared_ptr<SimLink>> links;
  {
    std::lock_guard lock(m_mutex);
    for (auto& [ch, fd] : m_listeners) close(fd);
    m_listeners.clear();
    for (Dial& d : m_dials)
      if (d.fd >= 0) close(d.fd);
    m_dials.clear();
    // Copied so OnLinkEnd and its log callback run without the device mutex held.
    links = m_links;
  }
  for (auto& link : links)
    if (link->m_fd >= 0) OnLinkEnd(*link, LinkEnd::ClosedHere);
}

bool SimDevice::Restart() {
  Stop();
  return Start();
}

void SimDevice::Wake() {
  uint64_t one = 1;
  // Adds to the eventfd counter, so several wakes before the loop reads it become one readable
  // event.
  if (m_wakeFd >= 0) (void)!write(m_wakeFd, &one, sizeof one);
}

void SimDevice::AddLink(uint8_t channel, int fd) {
  SetNonBlocking(fd);
  int one = 1;
  // Pieces the device sends with a pause between must leave as separate segments.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The constructor is private to SimDevice, hence new rather than make_shared.
  std::shared_ptr<SimLink> link(new SimLink(*this, channel, fd));
  {
    std::lock_guard lock(m_mutex);
    m_links.push_back(link);
  }
  // Wakes WaitLink callers, which wait on this condition variable.
  m_changed.notify_all();
  Log(channel, "connected, local port " + std::to_string(link->m_localPort));
  // Queued like any other item, so it goes out on the loop's next flush.
  if (m_config.announce && !m_config.raw) link->Announce(m_config.identify);
}

std::shared_ptr<SimLink> SimDevice::Link(uint8_t channel) const {
  std::lock_guard lock(m_mutex);
  // Searches from the back to return the newest link of the channel.
  for (auto it = m_links.rbegin(); it != m_links.rend(); ++it)
    if ((*it)->m_channel == channel) return *it;
  return nullptr;
}

std::vector<std::shared_ptr<SimLink>> SimDevice::Links() const {
  std::lock_guard lock(m_mutex);
  return m_links;
}

size_t SimDevice::LinkCount(uint8_t channel) const {
  std::lock_guard lock(m_mutex);
  return std::count_if(m_links.begin(), m_links.end(), [channel](auto& l) { return l->m_channel == channel; });
}

std::shared_ptr<SimLink> SimDevice::WaitLink(uint8_t channel, size_t n, int timeoutMs) const {
  std::unique_lock lock(m_mutex);
  auto count = [&] {
    return static_cast<size_t>(
        std::count_if(m_links.begin(), m_links.end(), [channel](auto& l) { return l->m_channel == channel; }));
  };
  // Null on time-out; otherwise the newest link, which may be later than the nth.
  if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return count() >= n; })) return nullptr;
  for (auto it = m_links.rbegin(); it != m_links.rend(); ++it)
    if ((*it)->m_channel == channel) return *it;
  return nullptr;
}

void SimDevice::CloseAll() {
  // Ended links are included; their Enqueue drops the item.
  for (auto& link : Links()) link->Close();
}

void SimDevice::ResetAll() {
  for (auto& link : Links()) link->Reset();
}

void SimDevice::OnLinkEnd(SimLink& link, LinkEnd end) {
  {
    std::lock_guard lock(link.m_mutex);
    if (link.m_fd >= 0) {
      close(link.m_fd);
      link.m_fd = -1;
    }
    // Only the first end is kept, so a later call, such as from Stop, neither overwrites it nor
    // closes the fd twice.
    if (link.m_end == LinkEnd::Open) link.m_end = end;
    // Items still queued are discarded, including a pending Close or Reset.
    link.m_out.clear();
  }
  link.m_changed.notify_all();
  Log(link.m_channel, LinkEndName(end));
  // Only an end caused by the PC leads to a redial; the device's own close does not.
  if (end == LinkEnd::PeerClosed || end == LinkEnd::PeerReset) ScheduleRedial(link.m_channel);
}

// I/O thread only (m_running is false when Stop ends the links, so no dial is left behind).
void SimDevice::ScheduleRedial(uint8_t channel) {
  if (!m_running || m_config.mode != SimMode::Client || m_config.redialMs <= 0) return;
  for (const Dial& d : m_dials)
    if (d.channel == channel) return;
  Dial dial;
  dial.channel = channel;
  dial.next = Clock::now() + std::chrono::milliseconds(m_config.redialMs);
  m_dials.push_back(dial);
  Log(channel, "dialing again in " + std::to_string(m_config.redialMs) + " ms");
}

void SimDevice::FlushOutput(SimLink& link, Clock::time_point now, int& timeoutMs) {
  std::unique_lock lock(link.m_mutex);
  while (!link.m_out.empty() && link.m_fd >= 0) {
    SimLink::OutItem& item = link.m_out.front();
    // The pause starts when the item reaches the front during a flush. Example: delayMs 50 reached
    // at time t gives notBefore t+50, and the poll time-out is cut to at most 50 ms.
    if (item.delayMs > 0 && !item.timed) {
      item.timed = true;
      item.notBefore = now + std::chrono::milliseconds(item.delayMs);
    }
    if (item.timed && now < item.notBefore) {
      // Rounded up so poll does not wake a millisecond early and spin.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(item.notBefore - now).count();
      timeoutMs = std::min<int>(timeoutMs, static_cast<int>(left));
      return;
    }
    if (item.kind != SimLink::OutItem::Bytes_) {
      if (item.kind == SimLink::OutItem::Reset_) {
        // Linger on with a zero time makes the close below send a reset instead of an orderly end.
        linger lg{1, 0};
        setsockopt(link.m_fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
      }
      // OnLinkEnd takes the same link mutex, which is not recursive.
      lock.unlock();
      OnLinkEnd(link, LinkEnd::ClosedHere);
      return;
    }
    ssize_t n =
        send(link.m_fd, item.bytes.data() + item.offset, item.bytes.size() - item.offset, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      // The item stays at the front; Run asks for POLLOUT and the next pass retries.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
      LinkEnd end = (errno == ECONNRESET || errno == EPIPE) ? LinkEnd::PeerReset : LinkEnd::Failed;
      lock.unlock();
      OnLinkEnd(link, end);
      return;
    }
    item.offset += static_cast<size_t>(n);
    if (item.offset < item.bytes.size()) return;  // the socket is full: wait for POLLOUT
    link.m_out.pop_front();
  }
}

void SimLink::SetReading(bool on) {
  // The wake rebuilds the poll set without POLLIN; while off, poll still reports hang-ups and
  // errors.
  m_reading = on;
  m_device.Wake();
}

// Also reached on POLLHUP or POLLERR; then recv returns 0 or an error, which ends the link.
void SimDevice::OnReadable(SimLink& link) {
  uint8_t buffer[65536];
  ssize_t n = recv(link.m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n == 0) {
    OnLinkEnd(link, LinkEnd::PeerClosed);
    return;
  }
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    OnLinkEnd(link, errno == ECONNRESET ? LinkEnd::PeerReset : LinkEnd::Failed);
    return;
  }
  std::vector<PcEvent> events;
  // Raw mode makes one Data event per recv, so event boundaries follow TCP reads.
  if (m_config.raw) {
    PcEvent e;
    e.kind = PcEventKind::Data;
    e.channel = link.m_channel;
    e.bytes.assign(buffer, buffer + n);
    events.push_back(std::move(e));
  } else {
    // The decoder keeps state between calls, so a frame split across two reads is joined.
    link.m_decoder.Feed(buffer, static_cast<size_t>(n), events);
  }
  {
    std::lock_guard lock(link.m_mutex);
    link.m_receivedCount += static_cast<size_t>(n);
    if (m_config.recordBytes) link.m_received.insert(link.m_received.end(), buffer, buffer + n);
    for (const PcEvent& e : events) {
      if (e.kind == PcEventKind::Data) {
        link.m_dataCount += e.bytes.size();
        // With recording off, Data events are only counted, not stored; other event kinds are
        // still kept.
        if (!m_config.recordBytes) continue;
        link.m_data.insert(link.m_data.end(), e.bytes.begin(), e.bytes.end());
      }
      link.m_events.push_back(e);
    }
  }
  // Notified after the lock is released, then callbacks and answers run unlocked because SendRaw
  // takes this same mutex.
  link.m_changed.notify_all();
  for (const PcEvent& e : events) {
    if (m_config.onEvent) m_config.onEvent(link.m_channel, e);
    if (e.kind == PcEventKind::Data && m_config.echo)
      link.SendRaw(m_config.raw ? e.bytes : EncodeChannelData(link.m_channel, e.bytes));
    if (e.kind == PcEventKind::ConfigRequest && m_config.answerConfigRequest) link.SendConfigBlock();
  }
}

void SimDevice::StartDial(Dial& dial) {
  sockaddr_in addr;
  // The result is not checked here; Start has already refused a host that is not IPv4.
  MakeAddress(m_config.host, m_config.port, addr);
  dial.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (dial.fd < 0) {
    SetLastError(ErrnoText("socket"));
    dial.next = Clock::now() + std::chrono::milliseconds(m_config.connectRetryMs);
    return;
  }
  // A non-blocking connect can finish at once, often on loopback, and then the link is made right
  // away.
  if (connect(dial.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    FinishDial(dial);
  } else if (errno != EINPROGRESS) {
    Log(dial.channel, ErrnoText("connect"));
    close(dial.fd);
    dial.fd = -1;
    dial.next = Clock::now() + std::chrono::milliseconds(m_config.connectRetryMs);
  }
}

// The socket became writable: connected, or failed (then another try after a pause).
void SimDevice::FinishDial(Dial& dial) {
  int soError = 0;
  socklen_t len = sizeof soError;
  // SO_ERROR holds the outcome of the pending connect; when getsockopt itself fails, its errno
  // counts as the error.
  if (getsockopt(dial.fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
  if (soError != 0) {
    errno = soError;
    Log(dial.channel, ErrnoText("connect"));
    SetLastError(ErrnoText("connect"));
    close(dial.fd);
    dial.fd = -1;
    dial.next = Clock::now() + std::chrono::milliseconds(m_config.connectRetryMs);
    return;
  }
  int fd = dial.fd;
  uint8_t channel = dial.channel;
  dial.fd = -1;
  // Channel 0 marks the dial done; Run erases it only after it has used its dial indexes.
  dial.channel = 0;  // done
  AddLink(channel, fd);
}

void SimDevice::Run() {
  std::vector<pollfd> fds;
  std::vector<std::shared_ptr<SimLink>> polled;
  std::vector<size_t> dialing;  // indexes into m_dials
  // Every pass rebuilds the poll set from fresh snapshots, so links and listeners added since the
  // last pass are included.
  while (m_running) {
    std::vector<std::pair<uint8_t, int>> listeners;
    std::vector<std::shared_ptr<SimLink>> links;
    {
      std::lock_guard lock(m_mutex);
      listeners = m_listeners;
      links = m_links;
    }
    // Upper bound on the wait; due dials and delayed items lower it.
    int timeoutMs = 500;
    auto now = Clock::now();
    fds.clear();
    polled.clear();
    dialing.clear();
    // Order is fixed: wake fd, listeners, dials, then links; the index at below walks revents in
    // that order.
    fds.push_back({m_wakeFd, POLLIN, 0});
    for (auto& [ch, fd] : listeners) fds.push_back({fd, POLLIN, 0});
    for (size_t i = 0; i < m_dials.size(); ++i) {
      Dial& d = m_dials[i];
      if (d.channel && d.fd < 0 && now >= d.next) StartDial(d);
      if (d.channel && d.fd < 0) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(d.next - now).count();
        // Clamped at 0 so a past-due retry makes poll return at once.
        timeoutMs = std::clamp<int>(static_cast<int>(left), 0, timeoutMs);
      }
      if (d.fd >= 0) {
        fds.push_back({d.fd, POLLOUT, 0});
        dialing.push_back(i);
      }
    }
    // Links may have been added by a dial that completed at once.
    {
      std::lock_guard lock(m_mutex);
      links = m_links;
    }
    for (auto& link : links) {
      if (link->m_fd < 0) continue;
      FlushOutput(*link, now, timeoutMs);
      if (link->m_fd < 0) continue;
      // With reading off the events may be 0; poll still reports POLLHUP and POLLERR.
      short events = link->m_reading.load() ? POLLIN : 0;
      {
        std::lock_guard lock(link->m_mutex);
        // POLLOUT only when the front item is due; a pause still running relies on the time-out
        // instead.
        if (!link->m_out.empty() && !(link->m_out.front().timed && now < link->m_out.front().notBefore))
          events |= POLLOUT;
      }
      fds.push_back({link->m_fd, events, 0});
      polled.push_back(link);
    }
    // Any poll error other than an interrupt ends the I/O thread.
    if (poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      (void)!read(m_wakeFd, &count, sizeof count);
    }
    size_t at = 1;
    for (size_t i = 0; i < listeners.size(); ++i, ++at) {
      if (!(fds[at].revents & POLLIN)) continue;
      int fd = accept4(listeners[i].second, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) AddLink(listeners[i].first, fd);
    }
    for (size_t i = 0; i < dialing.size(); ++i, ++at)
      if (fds[at].revents) FinishDial(m_dials[dialing[i]]);
    m_dials.erase(std::remove_if(m_dials.begin(), m_dials.end(), [](const Dial& d) { return d.channel == 0; }),
                  m_dials.end());
    for (size_t i = 0; i < polled.size(); ++i, ++at) {
      SimLink& link = *polled[i];
      // The link may have ended earlier in this pass, during a flush.
      if (link.m_fd < 0) continue;
      if (fds[at].revents & (POLLIN | POLLHUP | POLLERR)) OnReadable(link);
    }
  }
}

}  // namespace velto::sim
