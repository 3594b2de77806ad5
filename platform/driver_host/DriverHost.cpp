#include "DriverHost.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

#include "DosDevice.h"
#include "DriverChannel.h"
#include "DriverWire.h"
#include "PlugAndPlay.h"
#include "PortContract.h"
#include "Registry.h"
#include "WinError.h"

namespace velto::driverhost {

namespace {

constexpr DWORD kErrorInvalidFunction = 1;
constexpr DWORD kErrorBusy = 170;                    // ERROR_BUSY
constexpr std::uint32_t kLegacyIndexBase = 0x10000;  // 9x ports live beside the NT indexes

std::uint32_t Get32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void Put32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

Reply Error(DWORD e) {
  Reply r;
  r.error = e;
  return r;
}

// Replies that hand the request block back filled, as a buffered request does.
Reply Echo(const std::uint8_t* block, std::uint32_t size, std::uint32_t outSize) {
  Reply r;
  if (outSize < size) return Error(ERROR_INSUFFICIENT_BUFFER);
  r.payload.assign(block, block + size);
  r.information = size;
  return r;
}

// The UTF-16 multi-string of the plug-in block must name the virtual port's hardware id.
bool PlugInNamesPort(const std::uint8_t* block) {
  const char* id = velto::ports::kHardwareId;
  std::size_t i = 0;
  for (; id[i]; ++i) {
    if (8 + 2 * i + 1 >= 48) return false;
    if (block[8 + 2 * i] != static_cast<std::uint8_t>(id[i]) || block[8 + 2 * i + 1] != 0) return false;
  }
  return 8 + 2 * i + 1 < 48 && block[8 + 2 * i] == 0 && block[8 + 2 * i + 1] == 0;
}

// Only an event may be registered: the host writes to it from its one thread, and a pipe or
// socket that filled up would stop every port.
bool IsEventFd(int fd) {
  char link[64];
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
  if (n <= 0) return false;
  link[n] = 0;
  return std::strcmp(link, "anon_inode:[eventfd]") == 0;
}

RequestKind KindOf(DWORD code) {
  switch (code) {
    case IOCTL_VIRCOM_READ:
    case IOCTL_VIRCOM_WRITE:
    case IOCTL_VIRCOM_WRITTEN_COUNT: return RequestKind::Data;
    case IOCTL_VIRCOM_REG_EVENT:
    case IOCTL_VIRCOM_UNREG_EVENT:
    case IOCTL_VIRCOM_REG_SET_EVENT:
    case IOCTL_VIRCOM_UNREG_SET_EVENT: return RequestKind::Event;
    case IOCTL_VIRCOM_SET_PARAM:
    case IOCTL_VIRCOM_GET_PARAM:
    case IOCTL_VELTO_TEST_SET_LINE: return RequestKind::Settings;
    case IOCTL_VELTO_OPEN_STREAM: return RequestKind::Stream;
    case IOCTL_VELTO_PORT_INFO: return RequestKind::PortInfo;
    default: return RequestKind::Unknown;
  }
}

}  // namespace

EventGuard::~EventGuard() {
  if (fd >= 0) ::close(fd);
}

DriverHost::DriverHost() : m_win9x(IsWin9xSystem()), m_devDir(velto::DosDevicePath("COM1")) {
  m_devDir.resize(m_devDir.size() - 4);
}
DriverHost::~DriverHost() {
  if (m_devDirWatch >= 0) ::close(m_devDirWatch);
}

std::string DriverHost::ComTarget(unsigned long comNum) const {
  // The DOS name follows every renumbering and points at the port's pty. Its link is read
  // directly first: this runs for every data request.
  char link[512];
  ssize_t n = ::readlink((m_devDir + "COM" + std::to_string(comNum)).c_str(), link, sizeof link - 1);
  if (n > 0) return std::string(link, static_cast<std::size_t>(n));
  return DosTargetOf(comNum);
}

VirtualPort* DriverHost::PortOfComNum(unsigned long comNum, bool createLegacy) {
  if (comNum == 0) return nullptr;
  const std::string target = ComTarget(comNum);
  if (!target.empty()) {
    for (auto& [index, port] : m_ports)
      if (port->SlavePath() == target) return port.get();
  }
  for (auto& [index, port] : m_ports)
    if (index < kLegacyIndexBase && ComNumberOfIndex(index) == static_cast<int>(comNum)) return port.get();
  if (!createLegacy || !m_win9x) return nullptr;
  // Windows 9x: the library writes a port's keys itself; the port comes up when first used.
  const int k = LegacyKeyIndexOf(comNum);
  if (k < 0) return nullptr;
  const std::uint32_t index = kLegacyIndexBase + static_cast<std::uint32_t>(k);
  auto it = m_ports.find(index);
  if (it == m_ports.end()) {
    std::string error;
    auto port = VirtualPort::Create(index, &error);
    if (!port) return nullptr;
    it = m_ports.emplace(index, std::move(port)).first;
  }
  if (PublishLegacyPort(comNum, it->second->SlavePath()) != ERROR_SUCCESS) return nullptr;
  return it->second.get();
}

Reply DriverHost::Handle(std::uint64_t client, DWORD code, const std::uint8_t* in, std::uint32_t inSize,
                         std::uint32_t outSize, int eventFd) {
  // The descriptor is the port's only once a registration takes it; every other path closes it.
  EventGuard event{eventFd};
  switch (code) {
    case IOCTL_VIRCOM_PLUGIN_PORT: return PlugIn(in, inSize, outSize);
    case IOCTL_VIRCOM_SET_READ_EXTEND:
    case IOCTL_VIRCOM_GET_READ_EXTEND: return ReadExtendTimeout(code, in, inSize, outSize);
    default: break;
  }
  if (inSize < 4) return Error(ERROR_INVALID_PARAMETER);
  const std::uint32_t comNum = Get32(in);
  if (comNum == 0) return Error(ERROR_INVALID_PARAMETER);
  const RequestKind kind = KindOf(code);
  if (kind == RequestKind::Unknown) return Error(kErrorInvalidFunction);
  if (kind == RequestKind::Event) m_win9x = IsWin9xSystem();
  VirtualPort* port = PortOfComNum(comNum, true);
  if (!port) return Error(ERROR_FILE_NOT_FOUND);
  switch (kind) {
    case RequestKind::Data: return DataRequest(*port, client, code, in, inSize, outSize);
    case RequestKind::Event: return EventRequest(*port, client, code, in, inSize, event);
    case RequestKind::Settings: return SettingsRequest(*port, code, in, inSize, outSize);
    case RequestKind::Stream: return OpenStream(*port, client, comNum);
    case RequestKind::PortInfo: return PortInfo(*port, outSize);
    case RequestKind::Unknown: break;
  }
  return Error(kErrorInvalidFunction);
}

Reply DriverHost::ReadExtendTimeout(DWORD code, const std::uint8_t* in, std::uint32_t inSize, std::uint32_t outSize) {
  if (inSize < 4) return Error(ERROR_INVALID_PARAMETER);
  // Reads are never held, so the time-out changes nothing; it is kept and reported.
  if (code == IOCTL_VIRCOM_SET_READ_EXTEND) m_readExtendTimeout = Get32(in);
  std::uint8_t v[4];
  Put32(v, m_readExtendTimeout);
  return Echo(v, 4, outSize);
}

Reply DriverHost::DataRequest(VirtualPort& port, std::uint64_t client, DWORD code, const std::uint8_t* in,
                              std::uint32_t inSize, std::uint32_t outSize) {
  const std::uint32_t comNum = Get32(in);
  // The holder of a lent port asks the host itself once it let go of its stream: the let-go is
  // taken first, so what it handed back and what it sent for the application stay ahead. While
  // a thread of it still holds the stream, the port is that stream's: nothing is read or written
  // here, so no byte overtakes those still in the stream.
  const bool ownStream = port.HasDataStream() && port.DataStreamClient() == client && !SettleStream(port);
  switch (code) {
    case IOCTL_VIRCOM_READ:
      if (inSize < 8) return Error(ERROR_INVALID_PARAMETER);
      return Read(port, comNum, ownStream ? 0 : Get32(in + 4), outSize);
    case IOCTL_VIRCOM_WRITE: {
      if (inSize < 8 || Get32(in + 4) > inSize - 8) return Error(ERROR_INVALID_PARAMETER);
      Reply r;
      // Bytes that wait for the pty go first: a write takes nothing until they are written.
      port.FlushToApplication();
      if (!ownStream && !port.HasBytesForApplication())
        r.information = static_cast<DWORD>(port.Write(in + 8, Get32(in + 4)));
      return r;
    }
    default: {
      std::uint8_t block[8];
      Put32(block, comNum);
      const std::size_t size = ownStream ? 0 : port.Stream().Size();
      Put32(block + 4, size > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(size));
      return Echo(block, 8, outSize);
    }
  }
}

Reply DriverHost::EventRequest(VirtualPort& port, std::uint64_t client, DWORD code, const std::uint8_t* in,
                               std::uint32_t inSize, EventGuard& event) {
  switch (code) {
    case IOCTL_VIRCOM_REG_EVENT:
      if (event.fd < 0) return Error(ERROR_INVALID_PARAMETER);
      if (!IsEventFd(event.fd)) return Error(ERROR_INVALID_HANDLE);
      port.SetDataEvent(event.Take(), client);
      return {};
    case IOCTL_VIRCOM_UNREG_EVENT:
      // Another client's registration stays: one stray request must not cut a working port.
      return port.ClearDataEvent(client) ? Reply{} : Error(ERROR_ACCESS_DENIED);
    case IOCTL_VIRCOM_REG_SET_EVENT:
      if (event.fd < 0 || inSize < 8) return Error(ERROR_INVALID_PARAMETER);
      if (!IsEventFd(event.fd)) return Error(ERROR_INVALID_HANDLE);
      port.AddSetEvent(Get32(in + 4), event.Take(), client);
      return {};
    default:
      if (inSize < 8) return Error(ERROR_INVALID_PARAMETER);
      return port.RemoveSetEvent(Get32(in + 4), client) ? Reply{} : Error(ERROR_ACCESS_DENIED);
  }
}

Reply DriverHost::SettingsRequest(VirtualPort& port, DWORD code, const std::uint8_t* in, std::uint32_t inSize,
                                  std::uint32_t outSize) {
  // The reader of a lent port announces a change as soon as it reads, and its program then asks
  // for the settings: the answer must not wait for the host's own look at the line.
  if (code != IOCTL_VELTO_TEST_SET_LINE && port.HasDataStream()) port.CheckSettings(m_win9x);
  switch (code) {
    case IOCTL_VIRCOM_SET_PARAM: {
      if (inSize < 28) return Error(ERROR_INVALID_PARAMETER);
      std::uint8_t block[28];
      std::memcpy(block, in, 28);
      FillSetParam(port.Settings(), block);
      return Echo(block, 28, outSize);
    }
    case IOCTL_VIRCOM_GET_PARAM: {
      // The block's size tells the family it was made for: _COM_GET_PARAMETER or _DEV_PARAM.
      std::uint8_t block[84];
      if (inSize != 84 && inSize != 32) return Error(ERROR_INVALID_PARAMETER);
      std::memcpy(block, in, inSize);
      if (inSize == 84)
        FillComGetParameter(port.Settings(), block);
      else
        FillDevParam(port.Settings(), block);
      return Echo(block, inSize, outSize);
    }
    default: {
      // The test control: full line settings, as if the application had set them.
      if (inSize < 11) return Error(ERROR_INVALID_PARAMETER);
      LineSettings ls;
      ls.baud = Get32(in + 4);
      ls.dataBits = in[8];
      ls.parity = in[9];
      ls.stopBits = in[10];
      if (ls.baud == 0 || ls.dataBits < 5 || ls.dataBits > 8 || ls.parity > 4 || ls.stopBits > 2)
        return Error(ERROR_INVALID_PARAMETER);
      port.SetLineSettings(ls, m_win9x);
      Announce(port);
      return {};
    }
  }
}

Reply DriverHost::PortInfo(VirtualPort& port, std::uint32_t outSize) {
  Reply r;
  std::uint8_t head[8];
  Put32(head, port.Index());
  Put32(head + 4, 0);
  r.payload.assign(head, head + 8);
  r.payload.insert(r.payload.end(), port.SlavePath().begin(), port.SlavePath().end());
  r.payload.push_back(0);
  if (r.payload.size() > outSize) return Error(ERROR_INSUFFICIENT_BUFFER);
  r.information = static_cast<DWORD>(r.payload.size());
  return r;
}

Reply DriverHost::PlugIn(const std::uint8_t* in, std::uint32_t inSize, std::uint32_t outSize) {
  if (inSize < kPlugInBlockSize || Get32(in) != 12 || !PlugInNamesPort(in)) return Error(ERROR_INVALID_PARAMETER);
  const std::uint32_t index = Get32(in + 4);
  if (index > 254) return Error(ERROR_INVALID_PARAMETER);
  // Every client's plug-in is refused here, whenever it opened the driver: what was uninstalled
  // makes no port, also while it runs on until the restart.
  if (DriverUninstalled()) return Error(kErrorDriverUninstalled);
  RenewDamagedHardwareHive();
  m_win9x = IsWin9xSystem();
  auto it = m_ports.find(index);
  bool created = false;
  if (it == m_ports.end()) {
    std::string error;
    auto port = VirtualPort::Create(index, &error);
    if (!port) return Error(ERROR_GEN_FAILURE);
    it = m_ports.emplace(index, std::move(port)).first;
    created = true;
  }
  // An index plugged in again is published again: whatever was taken away comes back.
  if (DWORD e = PublishPort(index, it->second->SlavePath()); e != ERROR_SUCCESS) {
    if (created) m_ports.erase(it);
    return Error(e);
  }
  if (outSize < kPlugInBlockSize) return {};
  return Echo(in, kPlugInBlockSize, outSize);
}

Reply DriverHost::Read(VirtualPort& port, std::uint32_t comNum, std::uint32_t wanted, std::uint32_t outSize) {
  if (outSize < 8) return Error(ERROR_INSUFFICIENT_BUFFER);
  std::size_t room = outSize - 8;
  if (wanted < room) room = wanted;
  Reply r;
  r.payload.resize(8 + room);
  const std::size_t n = port.Stream().Read(r.payload.data() + 8, room);
  r.payload.resize(8 + n);
  Put32(r.payload.data(), comNum);
  Put32(r.payload.data() + 4, static_cast<std::uint32_t>(n));
  // The NT driver counts the header in; the 9x one counts the data alone.
  r.information = static_cast<DWORD>(m_win9x ? n : 8 + n);
  if (!port.Stream().Empty()) port.SignalData();
  return r;
}

Reply DriverHost::OpenStream(VirtualPort& port, std::uint64_t client, std::uint32_t comNum) {
  // One reader per port: a second one would take bytes meant for the first.
  if (port.HasDataStream() && port.DataStreamClient() != client) return Error(ERROR_ACCESS_DENIED);
  // The same client asking again gets the port once its earlier stream was let go, as any
  // stream is: a thread of it may still read the master, and what it hands back comes first.
  if (port.HasDataStream() && !SettleStream(port)) {
    port.BeginRelease();
    return Error(kErrorBusy);
  }
  // The reader writes to the pty itself: bytes the host still holds for the application (sent
  // over an earlier stream) would be overtaken. It is served by plain requests meanwhile.
  if (port.HasBytesForApplication()) return Error(kErrorBusy);
  // A change made before the open is announced here, ahead of what the reader takes.
  port.CheckSettings(m_win9x);
  int theirs = -1, lease = -1, master = -1;
  if (!port.OpenDataStream(client, comNum, &theirs, &lease, &master)) return Error(ERROR_GEN_FAILURE);
  // What the host holds must sit in the socket whole, since the reader takes it before anything
  // of the master. When it does not fit the port stays the host's for now: the reader is served
  // by plain requests, which take it, and asks again later.
  const std::size_t held = port.Stream().Size();
  port.PushDataStream();
  if (!port.Stream().Empty() || port.Releasing()) {
    for (int fd : {theirs, lease, master}) ::close(fd);
    port.CloseDataStream();
    port.SignalData();
    return Error(kErrorBusy);
  }
  port.SignalData();
  Reply r;
  r.payload.resize(wire::kStreamReplySize);
  const PtyLineView& line = port.AnnouncedView();
  wire::EncodeStreamReply({line.baud, static_cast<std::uint32_t>(line.cflagBits)}, static_cast<std::uint32_t>(held),
                          r.payload.data());
  r.information = wire::kStreamReplySize;
  r.passFd = theirs;
  r.passFd2 = lease;
  r.passFd3 = master;
  return r;
}

void DriverHost::Announce(VirtualPort& port) {
  // What the stream socket took is the reader's to take now; what it did not take waits here and
  // goes once it has room.
  if (port.HasDataStream()) port.PushDataStream();
  port.SignalData();
}

void DriverHost::OnMasterReadable(VirtualPort& port) {
  if (port.Drain(m_win9x)) Announce(port);
}

void DriverHost::OnStreamReady(VirtualPort& port, bool writable, bool readable) {
  if (writable && port.PushDataStream()) port.SignalData();
  if (readable) port.PullDataStream();
}

void DriverHost::OnMasterWritable(VirtualPort& port) {
  port.FlushToApplication();
  port.PullDataStream();
}

void DriverHost::OnLeaseReadable(VirtualPort& port) { SettleStream(port); }

bool DriverHost::SettleStream(VirtualPort& port) {
  if (!port.HasDataStream()) return true;
  if (!port.ReadLease()) return false;
  OnStreamReleased(port);
  return true;
}

void DriverHost::OnStreamReleased(VirtualPort& port) {
  port.CloseDataStream();
  // Anything changed since the client's last notice is announced now; what the reader did not
  // take is the next reader's.
  port.CheckSettings(m_win9x);
  if (!port.Stream().Empty()) port.SignalData();
}

std::size_t DriverHost::RegisteredEvents() const {
  std::size_t n = 0;
  for (const auto& [index, port] : m_ports) n += port->EventCount();
  return n;
}

void DriverHost::OnSlaveWoken(VirtualPort& port) {
  if (port.CheckSettings(m_win9x)) Announce(port);
}

bool DriverHost::WantsSettingsTick() const {
  for (const auto& [index, port] : m_ports) {
    if (port->NeedsSettingsTick() || port->HasDataStream() || port->HasBytesForApplication()) return true;
  }
  return false;
}

void DriverHost::CheckSettings() {
  const auto now = std::chrono::steady_clock::now();
  for (auto& [index, port] : m_ports) {
    if (port->NeedsSettingsTick() && port->CheckSettings(m_win9x)) Announce(*port);
    // Bytes for an application that was not reading are offered again, in case the pty's
    // readiness came without a wake-up.
    if (port->HasBytesForApplication()) OnMasterWritable(*port);
    // The holder of a stream the host ended is woken until it lets go (a reader woken once may
    // have looked at its stream just before the end), and taken as gone when it does not in time.
    if (port->ReleaseOverdue(now)) {
      // A let-go may land in this very turn, after the loop looked at what was ready: what the
      // lease brought (the holder's last line, what it handed back) is taken before it closes.
      port->ReadLease();
      OnStreamReleased(*port);
    } else if (port->Releasing()) {
      port->SignalData();
    }
  }
}

void DriverHost::DropClient(std::uint64_t client) {
  for (auto& [index, port] : m_ports) port->DropClient(client);
}

bool DriverHost::DosNamesMayHaveChanged() {
  constexpr std::uint32_t kChanges =
      IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
  if (m_devDirWatch < 0) {
    // Nothing is known of the time before the watch; without one every tick looks.
    m_devDirWatch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_devDirWatch >= 0 && ::inotify_add_watch(m_devDirWatch, m_devDir.c_str(), kChanges) < 0) {
      ::close(m_devDirWatch);
      m_devDirWatch = -1;
    }
    return true;
  }
  bool changed = false, watchGone = false;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = ::read(m_devDirWatch, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) {
      watchGone = true;
      break;
    }
    changed = true;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      // The folder itself went, or events were lost: watch afresh.
      if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW)) watchGone = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  if (watchGone) {
    ::close(m_devDirWatch);
    m_devDirWatch = -1;
  }
  return changed || watchGone;
}

void DriverHost::DropRenumberedStreams() {
  // A stream is opened for a COM number: once the number names another port (renumbered by
  // another program), the stream goes and its reader asks again. Renumbering replaces links in
  // the DOS name folder, so while it is unchanged only streams opened since the last look are
  // looked at: 255 idle streams cost no 255 link reads a second.
  const bool recheckAll = DosNamesMayHaveChanged();
  for (auto& [index, port] : m_ports) {
    if (!port->HasDataStream()) {
      m_checkedStreams.erase(index);
      continue;
    }
    const std::uint32_t com = port->DataStreamComNum();
    const auto checked = m_checkedStreams.find(index);
    if (!recheckAll && checked != m_checkedStreams.end() && checked->second == com) continue;
    if (ComTarget(com) == port->SlavePath()) {
      m_checkedStreams[index] = com;
    } else {
      port->BeginRelease();
      m_checkedStreams.erase(index);
    }
  }
}

void DriverHost::RenewDamagedHardwareHive() {
  if (velto::RenewDamagedVolatileRegistry()) m_recordPortsAgain = true;
  if (!m_recordPortsAgain) return;
  // What the hive recorded of the ports went with it: each is recorded again, under the COM
  // number its device keeps. One that cannot be (the machine hive damaged too) is tried again at
  // the next look.
  bool all = true;
  for (auto& [index, port] : m_ports)
    if (index < kLegacyIndexBase && PublishPort(index, port->SlavePath()) != ERROR_SUCCESS) all = false;
  m_recordPortsAgain = !all;
}

void DriverHost::Reconcile() {
  // The hive is volatile, written without fsync: a crash can leave it cut short under a running
  // host, which then makes it anew instead of leaving every reader of it failing.
  RenewDamagedHardwareHive();
  if (m_ports.empty()) return;
  DropRenumberedStreams();
  std::set<std::uint32_t> published;
  // Only what the registry says was removed is removed; a read that failed (a lock, no
  // descriptors) says nothing.
  if (!PublishedIndexes(&published)) return;
  for (auto it = m_ports.begin(); it != m_ports.end();) {
    const std::uint32_t index = it->first;
    // A port is gone once both its SERIALCOMM value and its device were removed.
    const bool gone = index < kLegacyIndexBase && !published.count(index) && PortDeviceGone(index);
    if (gone) {
      // Whoever waits on the port is woken a last time: its next request finds the port gone
      // (ERROR_FILE_NOT_FOUND), which is how a program learns that its port was removed.
      it->second->SignalData();
      WithdrawPort(index, it->second->SlavePath());
      m_checkedStreams.erase(index);
      it = m_ports.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace velto::driverhost
