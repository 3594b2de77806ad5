/*
 * Opens and drives a UDP channel over IPv4. Open checks the "L:" or "C:" text field by field,
 * fills the local and peer addresses, and binds a non-blocking datagram socket; any failure gives
 * null. Receive and Send move one datagram per call, and a listening channel has no peer until its
 * first datagram arrives, so Send fails with EDESTADDRREQ before then.
 */
#include "ZuUdpComm.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A decimal port 0..65535 and nothing else.
bool ParsePort(const std::string& text, int& port) {
  // At most five digits keeps atoi from overflowing; "70000" passes the digit check and fails the
  // range check, and empty text fails.
  if (text.empty() || text.size() > 5) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  port = std::atoi(text.c_str());
  return port <= 65535;
}

// Empty fields are kept: "a,,b" gives "a", "", "b", and empty text gives one empty field.
std::vector<std::string> SplitFields(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    fields.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return fields;
    start = comma + 1;
  }
}

}  // namespace

std::unique_ptr<IZuTransport> OpenUdpTransport(const std::string& parameters) {
  return CZuUdpTransport::Open(parameters);
}

CZuUdpTransport::~CZuUdpTransport() {
  if (m_fd >= 0) close(m_fd);
}

std::unique_ptr<IZuTransport> CZuUdpTransport::Open(const std::string& parameters) {
  if (parameters.size() < 2 || parameters[1] != ':' || (parameters[0] != 'L' && parameters[0] != 'C')) return nullptr;
  const std::vector<std::string> fields = SplitFields(parameters.substr(2));
  const bool listen = parameters[0] == 'L';
  // L:port[,local ip]   C:local port,peer ip,peer port[,local ip]
  const size_t count = listen ? 1 : 3;
  if (fields.size() != count && fields.size() != count + 1) return nullptr;
  int localPort = 0;
  // A listening port must be nonzero; a sending channel's local port 0 lets bind pick one.
  if (!ParsePort(fields[0], localPort) || (listen && localPort == 0)) return nullptr;
  sockaddr_in peer{};
  if (!listen) {
    int peerPort = 0;
    if (!ParsePort(fields[2], peerPort) || peerPort == 0) return nullptr;
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(peerPort));
    if (inet_pton(AF_INET, fields[1].c_str(), &peer.sin_addr) != 1) return nullptr;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(localPort));
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  // The optional last field replaces INADDR_ANY and must be a dotted IPv4 address.
  if (fields.size() == count + 1 && inet_pton(AF_INET, fields[count].c_str(), &local.sin_addr) != 1) return nullptr;
  auto t = std::unique_ptr<CZuUdpTransport>(new CZuUdpTransport);
  t->m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // From here a failure frees t, whose destructor closes the socket.
  if (t->m_fd < 0) return nullptr;
  if (bind(t->m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return nullptr;
  t->m_peer = peer;
  t->m_hasPeer = !listen;
  t->m_bListening = listen;
  return t;
}

int CZuUdpTransport::Receive(std::vector<BYTE>& out) {
  out.resize(65536);
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  // The buffer holds any IPv4 UDP datagram, so none is cut short.
  const ssize_t n = recvfrom(m_fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -errno;
  out.resize(n);
  // A listening channel answers whoever spoke last; a connected one keeps its peer.
  if (m_bListening) {
    m_peer = from;
    m_hasPeer = true;
  }
  // An empty datagram reads as 0, the same as nothing there, so no read ends on it; a listening
  // channel still takes its sender as peer.
  return n == 0 ? 0 : static_cast<int>(n);
}

int CZuUdpTransport::Send(const BYTE* data, int length) {
  if (!m_hasPeer) return -EDESTADDRREQ;
  const ssize_t n = sendto(m_fd, data, length, 0, reinterpret_cast<const sockaddr*>(&m_peer), sizeof m_peer);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? -EAGAIN : -errno;
  return static_cast<int>(n);
}
