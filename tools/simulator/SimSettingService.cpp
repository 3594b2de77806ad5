/*
 * A UDP service that answers the device configuration protocol on behalf of several simulated
 * devices, each identified by its MAC text. Devices are added with AddDevice before Start, which
 * binds the socket and runs Run on its own thread until Stop wakes it through a pipe. Each request
 * is counted and then answered from the matching device's stored network, socket and serial
 * settings, or dropped when no device matches. m_mutex guards the device states, counts and last
 * error between the service thread and the getters and setters that tests and the main program
 * call.
 */
#include "SimSettingService.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "CaseInsensitive.h"
#include "SettingWire.h"

namespace velto::sim {

using namespace velto::setting;

namespace {

void SetDefaults(const SimSettingDevice& d, VeltoNetSetting& net, std::vector<VeltoSocketSetting>& sockets,
                 std::vector<VeltoComSetting>& coms) {
  net = VeltoNetSetting{};
  net.UseStaticIp = 1;
  SetFieldText(net.Addr, d.addr);
  SetFieldText(net.NetMask, "255.0.0.0");
  SetFieldText(net.Gateway, "0.0.0.0");
  SetFieldText(net.DnsServer, "0.0.0.0");
  sockets.assign(static_cast<size_t>(d.channels), VeltoSocketSetting{});
  coms.assign(static_cast<size_t>(d.channels), VeltoComSetting{});
  for (int i = 0; i < d.channels; ++i) {
    VeltoSocketSetting& s = sockets[static_cast<size_t>(i)];
    s.WorkMode = d.serverMode ? 1 : 0;
    // In server mode, channel i listens on the device port plus i. With port 4001, channels 0 and
    // 1 get 4001 and 4002. A client device uses local ports from 8000 and connects to the device
    // port.
    s.LocalPort = d.serverMode ? d.port + i : 8000 + i;
    SetFieldText(s.PeerAddr, d.peerHost);
    s.PeerPort = d.port;
    SetFieldText(s.Proxy, "255.255.255.255");
    s.ProxyPort = 65535;
    VeltoComSetting& c = coms[static_cast<size_t>(i)];
    c.Baudrate = 9600;
    c.Databit = 8;
    c.Parity = 0;
    c.Stopbit = 1;
    c.IntervalTimeout = 20;
    c.MaxFrameLength = 1000;
  }
}

}  // namespace

std::string MacTextPlus(const std::array<uint8_t, 6>& mac, unsigned n) {
  uint64_t v = 0;
  // The six bytes are packed into one 48-bit number, first byte highest, so that adding n carries
  // across bytes: a MAC ending 00.FF plus 1 ends 01.00. Any carry beyond 48 bits is lost, since
  // only the low six bytes are printed.
  for (uint8_t b : mac) v = v << 8 | b;
  v += n;
  char text[20];
  std::snprintf(text, sizeof text, "%02X.%02X.%02X.%02X.%02X.%02X", unsigned(v >> 40 & 0xFF), unsigned(v >> 32 & 0xFF),
                unsigned(v >> 24 & 0xFF), unsigned(v >> 16 & 0xFF), unsigned(v >> 8 & 0xFF), unsigned(v & 0xFF));
  return text;
}

SimSettingService::SimSettingService(std::string host, uint16_t port) : m_host(std::move(host)), m_port(port) {}

SimSettingService::~SimSettingService() { Stop(); }

void SimSettingService::AddDevice(const SimSettingDevice& device) {
  // The defaults are filled before the lock is taken, and only the push onto m_devices needs it.
  State s;
  s.device = device;
  SetDefaults(device, s.net, s.sockets, s.coms);
  std::lock_guard lock(m_mutex);
  m_devices.push_back(std::move(s));
}

bool SimSettingService::Start() {
  // A running thread means the service has already started. A second Start does nothing and
  // reports success.
  if (m_thread.joinable()) return true;
  m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(m_port);
  if (m_fd < 0 || inet_pton(AF_INET, m_host.c_str(), &a.sin_addr) != 1 ||
      bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::lock_guard lock(m_mutex);
    m_lastError = "setting service: cannot bind " + m_host + ":" + std::to_string(m_port) + ": " + std::strerror(errno);
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    return false;
  }
  socklen_t len = sizeof a;
  // The actual port is read back from the socket, so that a port of 0 becomes the ephemeral port
  // the system chose.
  getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
  m_port = ntohs(a.sin_port);
  if (pipe2(m_wake, O_CLOEXEC) != 0) return false;
  m_thread = std::thread([this] { Run(); });
  return true;
}

void SimSettingService::Stop() {
  // Does nothing when the service never started or has already stopped, so the destructor can call
  // it unconditionally.
  if (!m_thread.joinable()) return;
  const char b = 0;
  (void)!write(m_wake[1], &b, 1);
  m_thread.join();
  close(m_fd);
  close(m_wake[0]);
  close(m_wake[1]);
  m_fd = m_wake[0] = m_wake[1] = -1;
}

std::string SimSettingService::LastError() const {
  std::lock_guard lock(m_mutex);
  return m_lastError;
}

void SimSettingService::Run() {
  std::vector<uint8_t> buffer(kMaxDatagram + 1);
  for (;;) {
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    // A failed poll, for example one interrupted by a signal, is simply retried.
    if (poll(fds, 2, -1) < 0) continue;
    // A wake byte ends the thread even when a datagram is waiting at the same time.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = recvfrom(m_fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n > 0) Answer(buffer.data(), static_cast<size_t>(n), &from, fromLength);
  }
}

SimSettingService::State* SimSettingService::Find(const std::string& mac) {
  // MACs are compared case-insensitively, and the first matching device wins.
  for (auto& s : m_devices)
    if (EqualNoCase(s.device.mac, mac)) return &s;
  return nullptr;
}

const SimSettingService::State* SimSettingService::Find(const std::string& mac) const {
  return const_cast<SimSettingService*>(this)->Find(mac);
}

void SimSettingService::Answer(const uint8_t* data, size_t length, const void* from, unsigned fromLength) {
  auto request = DecodeHeader(data, length);
  // Datagrams whose header does not decode are dropped, and so are answers, so the service never
  // replies to an answer.
  if (!request || request->answer) return;
  const uint8_t* payload = data + kHeaderSize;
  const size_t payloadLength = length - kHeaderSize;
  std::vector<Bytes> answers;
  {
    std::lock_guard lock(m_mutex);
    switch (request->op) {
      // Requests are counted before the mute check, so a muted service still records what it was
      // asked.
      case SettingOp::Search: ++m_counts.search; break;
      case SettingOp::Info: ++m_counts.info; break;
      case SettingOp::GetSetting: ++m_counts.getSetting; break;
      case SettingOp::SetSetting: ++m_counts.setSetting; break;
      case SettingOp::GetStatus: ++m_counts.getStatus; break;
      case SettingOp::Reset: ++m_counts.reset; break;
      case SettingOp::SetWebPassword: ++m_counts.webPassword; break;
    }
    // A muted service takes the request but sends nothing, as --mute-setting promises.
    if (m_muted) return;
    Header answer = *request;
    answer.answer = true;
    answer.result = 0;
    if (request->op == SettingOp::Search) {
      // A search gets one datagram per device, each carrying that device's MAC in the header and
      // its address and model in the body.
      for (const State& s : m_devices) {
        DeviceSearchEntry e{};
        SetFieldText(e.Mac, s.device.mac);
        SetFieldText(e.Addr, s.device.addr);
        e.ModelId = s.device.model;
        answer.mac = s.device.mac;
        answers.push_back(EncodeDatagram(answer, &e, sizeof e));
      }
    } else if (State* s = Find(request->mac)) {
      // A device answers only what is addressed to it; another MAC gets no answer at all.
      answer.mac = s->device.mac;
      const size_t channels = s->sockets.size();
      switch (request->op) {
        case SettingOp::Info: {
          DeviceSearchEntry e{};
          SetFieldText(e.Mac, s->device.mac);
          SetFieldText(e.Addr, s->device.addr);
          e.ModelId = s->device.model;
          answers.push_back(EncodeDatagram(answer, &e, sizeof e));
          break;
        }
        case SettingOp::GetSetting: {
          answer.count = static_cast<uint8_t>(channels);
          const Bytes body = EncodeChannels(s->net, s->sockets.data(), s->coms.data(), channels);
          answers.push_back(EncodeDatagram(answer, body.data(), body.size()));
          break;
        }
        case SettingOp::SetSetting: {
          VeltoNetSetting net{};
          // The buffers are sized by the count the request claims, and DecodeChannels returns how
          // many channels it decoded, or a negative value for a body it cannot read.
          std::vector<VeltoSocketSetting> sockets(request->count);
          std::vector<VeltoComSetting> coms(request->count);
          const int n =
              DecodeChannels(payload, payloadLength, request->count, &net, sockets.data(), coms.data(), request->count);
          if (n < 0) {
            // An unreadable body leaves every stored setting unchanged and answers with result 1.
            answer.result = 1;
          } else {
            s->net = net;
            // The network settings are replaced whole. Only the channels both decoded and present
            // on the device are copied, and the others keep their values.
            for (size_t i = 0; i < channels && i < static_cast<size_t>(n); ++i) {
              s->sockets[i] = sockets[i];
              s->coms[i] = coms[i];
            }
          }
          answers.push_back(EncodeDatagram(answer));
          break;
        }
        case SettingOp::GetStatus: {
          VeltoNetStatus net{};
          std::memcpy(net.Addr, s->net.Addr, sizeof net.Addr);
          std::memcpy(net.NetMask, s->net.NetMask, sizeof net.NetMask);
          std::memcpy(net.Gateway, s->net.Gateway, sizeof net.Gateway);
          std::memcpy(net.DnsServer, s->net.DnsServer, sizeof net.DnsServer);
          std::vector<VeltoSocketStatus> sockets(channels);
          std::vector<VeltoComStatus> coms(channels);
          for (size_t i = 0; i < channels; ++i) {
            const VeltoSocketSetting& ss = s->sockets[i];
            VeltoSocketStatus& st = sockets[i];
            st.WorkMode = ss.WorkMode;
            st.LocalPort = static_cast<uint32_t>(ss.LocalPort);
            st.UseSocket = ss.UseSocket;
            ChannelLinkState link;
            // The callback is given channel numbers counted from 1. A device without a callback
            // reports every channel as not connected.
            if (s->device.linkState) link = s->device.linkState(static_cast<int>(i) + 1);
            st.ConnectStatus = link.connected ? 1 : 0;
            if (link.connected) {
              SetFieldText(st.PeerAddr, link.peerAddr);
              st.PeerPort = link.peerPort;
            }
            const VeltoComSetting& cs = s->coms[i];
            VeltoComStatus& ct = coms[i];
            ct.Baudrate = static_cast<uint32_t>(cs.Baudrate);
            ct.Databit = static_cast<uint32_t>(cs.Databit);
            ct.Parity = cs.Parity;
            ct.Stopbit = static_cast<uint32_t>(cs.Stopbit);
            ct.FlowCtrl = cs.FlowCtrl;
            // Flow control reported as running both ways while it is on.
            ct.FlowCtrlStatus = cs.FlowCtrl == 0 ? 0 : (cs.FlowCtrl >= 1 && cs.FlowCtrl <= 2 ? 1 : cs.FlowCtrl);
            ct.IntervalTimeout = static_cast<uint32_t>(cs.IntervalTimeout);
            ct.MaxFrameLength = static_cast<uint32_t>(cs.MaxFrameLength);
          }
          answer.count = static_cast<uint8_t>(channels);
          const Bytes body = EncodeChannels(net, sockets.data(), coms.data(), channels);
          answers.push_back(EncodeDatagram(answer, body.data(), body.size()));
          break;
        }
        case SettingOp::Reset:
          ++s->resets;
          answers.push_back(EncodeDatagram(answer));
          break;
        case SettingOp::SetWebPassword: {
          const char* text = reinterpret_cast<const char*>(payload);
          const size_t n = strnlen(text, payloadLength);
          // The password must end with a terminating zero inside the payload and be shorter than
          // kMaxPasswordBytes. An empty payload fails too, because strnlen then returns 0, which
          // is not less than 0.
          if (n >= payloadLength || n >= kMaxPasswordBytes) {
            answer.result = 1;
          } else {
            s->webPassword.assign(text, n);
          }
          answers.push_back(EncodeDatagram(answer));
          break;
        }
        case SettingOp::Search: break;
      }
    }
  }
  // Answers are sent after the lock is released, so a slow send never holds up the getters, and
  // every answer goes to the request's sender.
  for (const Bytes& a : answers)
    sendto(m_fd, a.data(), a.size(), 0, static_cast<const sockaddr*>(from), static_cast<socklen_t>(fromLength));
}

SimSettingCounts SimSettingService::Counts() const {
  std::lock_guard lock(m_mutex);
  return m_counts;
}

std::string SimSettingService::DescribeCounts() const {
  // Counts takes a single snapshot under the lock, so the printed numbers and their total belong
  // to the same moment.
  const SimSettingCounts c = Counts();
  std::ostringstream out;
  out << "setting calls: search " << c.search << ", info " << c.info << ", get setting " << c.getSetting
      << ", set setting " << c.setSetting << ", get status " << c.getStatus << ", reset " << c.reset
      << ", web password " << c.webPassword << ", total " << c.Total();
  return out.str();
}

bool SimSettingService::GetSettings(const std::string& mac, VeltoNetSetting& net,
                                    std::vector<VeltoSocketSetting>& sockets,
                                    std::vector<VeltoComSetting>& coms) const {
  std::lock_guard lock(m_mutex);
  const State* s = Find(mac);
  if (!s) return false;
  net = s->net;
  sockets = s->sockets;
  coms = s->coms;
  return true;
}

void SimSettingService::PutSettings(const std::string& mac, const VeltoNetSetting& net,
                                    const std::vector<VeltoSocketSetting>& sockets,
                                    const std::vector<VeltoComSetting>& coms) {
  std::lock_guard lock(m_mutex);
  State* s = Find(mac);
  if (!s) return;
  s->net = net;
  // Copies only the channels both sides have, so extra given entries are ignored and extra device
  // channels keep their values. An unknown MAC changes nothing.
  for (size_t i = 0; i < s->sockets.size() && i < sockets.size(); ++i) s->sockets[i] = sockets[i];
  for (size_t i = 0; i < s->coms.size() && i < coms.size(); ++i) s->coms[i] = coms[i];
}

std::string SimSettingService::WebPassword(const std::string& mac) const {
  std::lock_guard lock(m_mutex);
  const State* s = Find(mac);
  // An unknown MAC gives an empty password, just as a device whose password was never set does.
  return s ? s->webPassword : std::string();
}

int SimSettingService::ResetCount(const std::string& mac) const {
  std::lock_guard lock(m_mutex);
  const State* s = Find(mac);
  return s ? s->resets : 0;
}

}  // namespace velto::sim
