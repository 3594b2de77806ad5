#include "ZuUdpComm.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// A decimal port 0..65535 and nothing else.
bool ParsePort(const std::string& text, int& port) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  port = std::atoi(text.c_str());
  return port <= 65535;
}

}  // namespace

std::unique_ptr<IZuTransport> OpenUdpTransport(const std::string& parameters) {
  return CZuUdpTransport::Open(parameters);
}

CZuUdpTransport::~CZuUdpTransport() {
  if (m_fd >= 0) close(m_fd);
}

std::unique_ptr<IZuTransport> CZuUdpTransport::Open(const std::string& parameters) {
  int localPort = 0;
  sockaddr_in peer{};
  bool hasPeer = false;
  if (parameters.rfind("L:", 0) == 0) {
    if (!ParsePort(parameters.substr(2), localPort) || localPort == 0) return nullptr;
  } else if (parameters.rfind("C:", 0) == 0) {
    const std::string rest = parameters.substr(2);
    const size_t a = rest.find(',');
    const size_t b = a == std::string::npos ? a : rest.find(',', a + 1);
    if (b == std::string::npos) return nullptr;
    int peerPort = 0;
    if (!ParsePort(rest.substr(0, a), localPort) || !ParsePort(rest.substr(b + 1), peerPort) || peerPort == 0)
      return nullptr;
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(peerPort));
    if (inet_pton(AF_INET, rest.substr(a + 1, b - a - 1).c_str(), &peer.sin_addr) != 1) return nullptr;
    hasPeer = true;
  } else {
    return nullptr;
  }
  auto t = std::unique_ptr<CZuUdpTransport>(new CZuUdpTransport);
  t->m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (t->m_fd < 0) return nullptr;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(localPort));
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(t->m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return nullptr;
  t->m_peer = peer;
  t->m_hasPeer = hasPeer;
  t->m_bListening = !hasPeer;
  return t;
}

int CZuUdpTransport::Receive(std::vector<BYTE>& out) {
  out.resize(65536);
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  const ssize_t n = recvfrom(m_fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -errno;
  out.resize(n);
  // A listening channel answers whoever spoke last; a connected one keeps its peer.
  if (m_bListening) {
    m_peer = from;
    m_hasPeer = true;
  }
  return n == 0 ? 0 : static_cast<int>(n);
}

int CZuUdpTransport::Send(const BYTE* data, int length) {
  if (!m_hasPeer) return -EDESTADDRREQ;
  const ssize_t n = sendto(m_fd, data, length, 0, reinterpret_cast<const sockaddr*>(&m_peer), sizeof m_peer);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? -EAGAIN : -errno;
  return static_cast<int>(n);
}
