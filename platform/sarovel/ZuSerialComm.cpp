#include "ZuSerialComm.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "DosDevice.h"

std::unique_ptr<IZuTransport> OpenSerialTransport(const std::string& parameters) {
  return CZuSerialTransport::Open(parameters);
}

CZuSerialTransport::~CZuSerialTransport() { Shutdown(); }

int CZuSerialTransport::Shutdown() {
  if (m_fd < 0) return 0;
  const int result = close(m_fd);
  m_fd = -1;
  // After EINTR the descriptor is gone on Linux all the same; nothing was lost.
  return result != 0 && errno != EINTR ? errno : 0;
}

unsigned CZuSerialTransport::TakeLineErrors() {
  LineErrorCounts now;
  if (!m_bCounters || !ReadLineErrorCounts(m_fd, now)) return 0;
  const unsigned flags = LineErrorFlags(m_counts, now);
  m_counts = now;
  return flags;
}

std::unique_ptr<IZuTransport> CZuSerialTransport::Open(const std::string& parameters) {
  // DosDevicePath refuses names that could reach outside the system root's dev folder.
  const std::string path = velto::DosDevicePath(parameters);
  if (path.empty()) return nullptr;
  auto t = std::unique_ptr<CZuSerialTransport>(new CZuSerialTransport);
  t->m_fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (t->m_fd < 0 || !isatty(t->m_fd)) return nullptr;
  if (ApplySerialSettings(t->m_fd, SerialLineSettings{}) != 0) return nullptr;
  // Errors counted before this open are not this user's.
  t->m_bCounters = ReadLineErrorCounts(t->m_fd, t->m_counts);
  return t;
}

int CZuSerialTransport::Receive(std::vector<BYTE>& out) {
  out.resize(4096);
  const ssize_t n = read(m_fd, out.data(), out.size());
  if (n < 0) return errno == EAGAIN || errno == EINTR ? 0 : -errno;
  // End of file: the other side of a pty went away; reported as an I/O error of the line.
  if (n == 0) return -EIO;
  return static_cast<int>(n);
}

int CZuSerialTransport::Send(const BYTE* data, int length) {
  const ssize_t n = write(m_fd, data, length);
  if (n < 0) return errno == EAGAIN || errno == EINTR ? -EAGAIN : -errno;
  return static_cast<int>(n);
}

int CZuSerialTransport::Configure(const std::string& settings) {
  SerialLineSettings s;
  if (!ParseSerialSettings(settings, s)) return 0;
  const int error = ApplySerialSettings(m_fd, s);
  return error == 0 ? 1 : -error;
}
