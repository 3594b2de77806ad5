#include "VirtualPort.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "DriverWire.h"
#include "PtyOutput.h"

namespace velto::driverhost {

namespace {

void Signal(int fd) {
  if (fd < 0) return;
  std::uint64_t one = 1;
  // A full counter is still signalled.
  [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::unique_ptr<VirtualPort> VirtualPort::Create(std::uint32_t index, std::string* error) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master < 0) {
    *error = ErrnoText("posix_openpt");
    return nullptr;
  }
  char name[128];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
    *error = ErrnoText("pty setup");
    ::close(master);
    return nullptr;
  }
  int slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave < 0) {
    *error = ErrnoText("open slave");
    ::close(master);
    return nullptr;
  }
  termios t{};
  ::tcgetattr(slave, &t);
  ::cfmakeraw(&t);
  t.c_cflag &= ~(CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
  t.c_cflag |= CLOCAL | CREAD | CS8;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  ::cfsetispeed(&t, B9600);
  ::cfsetospeed(&t, B9600);
  int one = 1;
  if (::tcsetattr(slave, TCSANOW, &t) != 0 || ::ioctl(master, TIOCPKT, &one) != 0) {
    *error = ErrnoText("pty mode");
    ::close(slave);
    ::close(master);
    return nullptr;
  }
  auto port = std::unique_ptr<VirtualPort>(new VirtualPort(index, master, slave, name));
  ReadPtyLine(slave, &port->m_view);
  // The set-up itself is no application's change: take back any status it left on the master.
  port->Drain(false);
  return port;
}

VirtualPort::VirtualPort(std::uint32_t index, int master, int slave, std::string slavePath)
    : m_index(index), m_master(master), m_slave(slave), m_slavePath(std::move(slavePath)) {}

VirtualPort::~VirtualPort() {
  CloseDataStream();
  for (auto& e : m_dataEvents) ::close(e.fd);
  for (auto& e : m_setEvents) ::close(e.fd);
  ::close(m_slave);
  ::close(m_master);
}

bool VirtualPort::Drain(bool win9x) {
  // A leased master is its client's to read.
  if (HasDataStream()) return false;
  bool grew = false;
  while (!m_stream.Full()) {
    const PtyOutputRead r = ReadPtyOutput(m_master, kMaxPtyRead, win9x, &m_view, &m_stream);
    if (r.stopped >= 0) m_outputStopped = r.stopped == 1;
    if (r.noticed) {
      m_settings = SettingsFromPty(m_view);
      SignalSet();
    }
    grew = grew || r.noticed || r.data > 0;
    // A read that did not fill the buffer ends the drain (a master hands out at most a few KB a
    // read): what it took goes on to the reader at once, and the loop serves the other direction
    // before the next read instead of draining a fast writer first. The master stays readable
    // while bytes wait, so nothing is left behind.
    if (!r.filled) break;
  }
  return grew;
}

bool VirtualPort::CheckSettings(bool win9x) {
  if (HasDataStream()) {
    // The client announces it in what it reads (it looks at the line after each read of the
    // master); the port's answers and set events follow at once, and the client is woken so that
    // a change with no byte after it is announced too.
    PtyLineView view;
    if (!ReadPtyLine(m_slave, &view) || view == m_leasedView) return false;
    m_leasedView = view;
    m_settings = SettingsFromPty(view);
    SignalSet();
    SignalData();
    return false;
  }
  if (!AnnounceLine(m_slave, win9x, &m_view, &m_stream)) return false;
  m_settings = SettingsFromPty(m_view);
  SignalSet();
  return true;
}

void VirtualPort::SetLineSettings(const LineSettings& s, bool win9x) {
  m_settings = s;
  PutNotice(win9x);
}

void VirtualPort::PutNotice(bool win9x) {
  std::uint8_t notice[kNoticeSizeNt];
  const std::size_t size = MakeNotice(m_settings, win9x, notice);
  m_stream.AppendNotice(notice, size);
  SignalSet();
}

std::size_t VirtualPort::Write(const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(m_master, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void VirtualPort::SetDataEvent(int fd, std::uint64_t client) {
  // A client registering again replaces its own event; other clients' events stay and fire too.
  ClearDataEvent(client);
  m_dataEvents.push_back({fd, client});
  // Data that came before the registration must not wait for the next byte (a leased master may
  // hold some too).
  if (!m_stream.Empty() || HasDataStream()) Signal(fd);
}

bool VirtualPort::ClearDataEvent(std::uint64_t client) {
  bool own = false;
  for (auto it = m_dataEvents.begin(); it != m_dataEvents.end();) {
    if (it->client == client) {
      ::close(it->fd);
      it = m_dataEvents.erase(it);
      own = true;
    } else {
      ++it;
    }
  }
  return own || m_dataEvents.empty();
}

void VirtualPort::AddSetEvent(std::uint32_t tag, int fd, std::uint64_t client) {
  // A tag is one event of one client: registering it again replaces that client's own only.
  RemoveSetEvent(tag, client);
  m_setEvents.push_back({tag, fd, client});
}

bool VirtualPort::RemoveSetEvent(std::uint32_t tag, std::uint64_t client) {
  bool foreign = false;
  for (auto it = m_setEvents.begin(); it != m_setEvents.end();) {
    if (it->tag == tag && it->client == client) {
      ::close(it->fd);
      it = m_setEvents.erase(it);
    } else {
      foreign = foreign || it->tag == tag;
      ++it;
    }
  }
  return !foreign;
}

void VirtualPort::DropClient(std::uint64_t client) {
  ClearDataEvent(client);
  for (auto it = m_setEvents.begin(); it != m_setEvents.end();) {
    if (it->client == client) {
      ::close(it->fd);
      it = m_setEvents.erase(it);
    } else {
      ++it;
    }
  }
}

void VirtualPort::SignalData() {
  for (auto& e : m_dataEvents) Signal(e.fd);
}

bool VirtualPort::OpenDataStream(std::uint64_t client, std::uint32_t comNum, int* theirs, int* lease, int* master) {
  int pair[2], leasePair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) return false;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, leasePair) != 0) {
    ::close(pair[0]);
    ::close(pair[1]);
    return false;
  }
  const int copy = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 3);
  const int masterCopy = ::fcntl(m_master, F_DUPFD_CLOEXEC, 3);
  if (copy < 0 || masterCopy < 0) {
    for (int fd : {pair[0], pair[1], leasePair[0], leasePair[1], copy, masterCopy})
      if (fd >= 0) ::close(fd);
    return false;
  }
  CloseDataStream();
  m_dataStream = pair[0];
  m_clientEnd = pair[1];
  m_lease = leasePair[0];
  m_dataStreamClient = client;
  m_dataStreamComNum = comNum;
  ++m_dataStreamSerial;
  m_releaseBy = {};
  m_leaseIn.clear();
  m_leaseOut.clear();
  m_handedBack.clear();
  m_writtenFromStream = m_toldWritten = 0;
  m_leasedView = m_view;
  *theirs = copy;
  *lease = leasePair[1];
  *master = masterCopy;
  return true;
}

void VirtualPort::BeginRelease() {
  if (!HasDataStream() || Releasing()) return;
  // The client sees the end at its next read and lets go; until then the master is its own.
  ::shutdown(m_dataStream, SHUT_WR);
  m_releaseBy = Clock::now() + kReleaseTimeout;
  SignalData();
}

bool VirtualPort::ReadLease() {
  std::uint8_t buf[4096];
  for (;;) {
    const ssize_t n = ::recv(m_lease, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      m_leaseIn.insert(m_leaseIn.end(), buf, buf + n);
      // What the client says is taken as it comes: a message is never larger than the bound the
      // codec keeps, so neither is what waits here.
      if (!TakeLeaseMessages()) return true;
      continue;
    }
    return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
  }
}

bool VirtualPort::TakeLeaseMessages() {
  const wire::Decoded d =
      wire::TakeLeaseMessages(wire::LeaseSender::Holder, &m_leaseIn, [this](const wire::LeaseMessage& m) {
        switch (m.kind) {
          case wire::LeaseKind::Output: m_outputStopped = m.outputStopped; break;
          // The line the client announced last is where the host goes on from, whenever it is told.
          case wire::LeaseKind::Line: m_view = PtyLineView{m.line.baud, static_cast<tcflag_t>(m.line.cflagBits)}; break;
          case wire::LeaseKind::Unread: m_handedBack.insert(m_handedBack.end(), m.bytes, m.bytes + m.size); break;
          case wire::LeaseKind::Written: break;
        }
      });
  if (d != wire::Decoded::Refused && m_handedBack.size() <= wire::kMaxLeaseUnread) return true;
  // No client of ours says this: the stream ends, and what came of it is dropped.
  m_leaseIn.clear();
  m_handedBack.clear();
  return false;
}

void VirtualPort::CloseDataStream() {
  if (m_dataStream < 0) return;
  // What the client read from the master and handed back comes first (it hands out the rest of
  // what it read before it looks at the socket again), then what it did not read from the socket
  // (a unit it began there goes on there); both go ahead of what the host takes from the master
  // from now on. The output stream itself holds only what came after (the test control's
  // notices that the socket had no room for).
  std::vector<std::uint8_t> unread = std::move(m_handedBack);
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::recv(m_clientEnd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    unread.insert(unread.end(), buf, buf + n);
  }
  m_stream.Unread(unread.data(), unread.size());
  // Bytes the client sent for the application are its own to deliver still: they go on to the
  // pty after those the host holds already.
  if (m_toApplicationHead > 0) {
    m_toApplication.erase(m_toApplication.begin(),
                          m_toApplication.begin() + static_cast<std::ptrdiff_t>(m_toApplicationHead));
    m_toApplicationHead = 0;
  }
  for (;;) {
    const ssize_t n = ::recv(m_dataStream, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    m_toApplication.insert(m_toApplication.end(), buf, buf + n);
  }
  FlushToApplication();
  for (int fd : {m_dataStream, m_clientEnd, m_lease}) ::close(fd);
  m_dataStream = m_clientEnd = m_lease = -1;
  m_dataStreamClient = 0;
  m_dataStreamComNum = 0;
  m_releaseBy = {};
  m_leaseIn.clear();
  m_leaseOut.clear();
  m_handedBack.clear();
}

bool VirtualPort::PushDataStream() {
  bool moved = false;
  while (m_dataStream >= 0 && !Releasing() && !m_stream.Empty()) {
    std::size_t size = 0;
    const std::uint8_t* front = m_stream.Front(&size);
    const ssize_t n = ::send(m_dataStream, front, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A stream that broke: the client lets go at its next request.
      if (errno != EAGAIN && errno != EWOULDBLOCK) BeginRelease();
      break;
    }
    m_stream.Consume(static_cast<std::size_t>(n));
    moved = moved || n > 0;
  }
  return moved;
}

void VirtualPort::PullDataStream() {
  if (m_dataStream < 0) return;
  std::uint8_t buf[64 * 1024];
  while (!HasBytesForApplication()) {
    ssize_t n;
    do n = ::recv(m_dataStream, buf, sizeof buf, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n <= 0) break;
    m_toApplication.assign(buf, buf + n);
    m_toApplicationHead = 0;
    FlushToApplication();
  }
  // All the client sent is written: it may write to the pty itself again. Only the newest count
  // means anything, so one waits at a time, and goes whole.
  if (!HasBytesForApplication() && m_leaseOut.empty() && m_writtenFromStream != m_toldWritten) {
    wire::AppendLeaseWritten(&m_leaseOut, m_writtenFromStream);
    m_toldWritten = m_writtenFromStream;
  }
  SendLeaseOut();
}

void VirtualPort::SendLeaseOut() {
  std::size_t sent = 0;
  while (m_lease >= 0 && sent < m_leaseOut.size()) {
    const ssize_t n = ::send(m_lease, m_leaseOut.data() + sent, m_leaseOut.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  m_leaseOut.erase(m_leaseOut.begin(), m_leaseOut.begin() + static_cast<std::ptrdiff_t>(sent));
}

void VirtualPort::FlushToApplication() {
  if (!HasBytesForApplication()) return;
  const std::size_t n =
      Write(m_toApplication.data() + m_toApplicationHead, m_toApplication.size() - m_toApplicationHead);
  m_toApplicationHead += n;
  if (HasDataStream()) m_writtenFromStream += n;
  if (!HasBytesForApplication()) {
    m_toApplication.clear();
    m_toApplicationHead = 0;
  }
}

void VirtualPort::SignalSet() {
  for (auto& e : m_setEvents) Signal(e.fd);
}

}  // namespace velto::driverhost
