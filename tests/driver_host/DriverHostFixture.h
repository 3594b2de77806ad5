// The driver host on a temporary system root, for the tests of the host and of port streams: the
// host program started per test, the library's requests, applications on a port's pty, and a
// raw connection that speaks the host's framing directly.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "AppDir.h"
#include "DeviceInstall.h"
#include "DosDevice.h"
#include "DriverChannel.h"
#include "DriverWire.h"
#include "HostServer.h"
#include "LineSettings.h"
#include "OsVersion.h"
#include "Pivenna.h"
#include "Registry.h"
#include "WinEvent.h"

#include "BusDevice.h"
#include "TempSystemRoot.h"
#include "TestTimeouts.h"

extern char** environ;

namespace driver_host_test {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

using velto_test::kBusInstance;
using velto_test::kDriverInterface;
using velto_test::ReadWholeFile;

inline std::string HostBinary() {
  const char* dir = std::getenv("VELTO_BIN_DIR");
  return std::string(dir ? dir : ".") + "/velto-driver-host";
}

inline pid_t Spawn(const std::vector<std::string>& args, const std::string& outFile) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Waits for a child, bounded; kills it when it does not end. Its exit status, or -1.
inline int WaitChild(pid_t pid, int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  int status = 0;
  while (Clock::now() < deadline) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// A system root with the bus device installed (its driver interface registered), as after the
// driver installation, and the host running on it.
class DriverHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tempRoot = std::make_unique<velto_test::TempSystemRoot>("velto-dh");
    m_root = m_tempRoot->Path();
    ASSERT_FALSE(m_root.empty());
    velto_test::InstallBusDevice();
  }

  void TearDown() override {
    for (int fd : m_fds) close(fd);
    StopHost();
    StopDriverHost();  // one that a test let the library start
    m_tempRoot.reset();
  }

  void StartHost() {
    m_host = Spawn({HostBinary(), "--root", m_root}, m_root + "/host.log");
    ASSERT_GT(m_host, 0);
    const auto deadline = Clock::now() + velto_test::kStartTimeout;
    while (Clock::now() < deadline) {
      if (DRIVER_HANDLE h = OpenDriverNoStart()) {
        CloseDriver(h);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "host did not come up: " << ReadWholeFile(m_root + "/host.log");
  }

  void StopHost() {
    if (m_host <= 0) return;
    kill(m_host, SIGTERM);
    EXPECT_EQ(WaitChild(m_host, 5000), 0) << "host did not end cleanly";
    m_host = -1;
  }

  // A crash or a power cut: the host leaves everything as it was.
  void KillHost() {
    ASSERT_GT(m_host, 0);
    kill(m_host, SIGKILL);
    WaitChild(m_host, 5000);
    m_host = -1;
  }

  // Connects only when a host listens (no driver file is installed in these roots).
  static DRIVER_HANDLE OpenDriverNoStart() { return OpenDriver("\\\\?\\test"); }

  void StartAndInit() {
    StartHost();
    ASSERT_EQ(InitDevice(), 0);
  }

  // Plugs in a port index as the library's port creation does; returns its COM number.
  int PlugIn(std::uint32_t index) {
    DRIVER_HANDLE h = OpenDriverNoStart();
    EXPECT_NE(h, nullptr);
    BYTE block[kPlugInBlockSize];
    MakePlugInBlock(index, block);
    DWORD n = 0;
    DWORD e = DeviceIoControl(h, IOCTL_VIRCOM_PLUGIN_PORT, block, sizeof block, block, sizeof block, &n);
    CloseDriver(h);
    EXPECT_EQ(e, 0u);
    return SerialCommNumber(index);
  }

  static int SerialCommNumber(std::uint32_t index) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
      return 0;
    char name[32], data[32] = {};
    std::snprintf(name, sizeof name, "\\Device\\VirSerial%03u", index);
    DWORD size = sizeof data - 1, type = 0;
    LONG rc = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? std::atoi(data + 3) : 0;
  }

  // What the driver installer's removal of a port takes: its SERIALCOMM value, then its device.
  static void RemoveSerialCommValue(std::uint32_t index) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    char name[32];
    std::snprintf(name, sizeof name, "\\Device\\VirSerial%03u", index);
    EXPECT_EQ(RegDeleteValue(key, name), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  static void RemovePortDevice(std::uint32_t index) {
    char id[48];
    std::snprintf(id, sizeof id, "TERVOSK\\VIRTUALCOM\\%04u", index);
    HDEVINFO list = SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PORTS, nullptr);
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof dev;
    EXPECT_TRUE(SetupDiOpenDeviceInfo(list, id, nullptr, 0, &dev) && SetupDiCallClassInstaller(DIF_REMOVE, list, &dev));
    SetupDiDestroyDeviceInfoList(list);
  }

  // The application's side: the port opened through its DOS name, as any program would.
  int OpenPort(int com) {
    const std::string path = velto::DosDevicePath("COM" + std::to_string(com));
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0) << path << ": " << std::strerror(errno);
    if (fd >= 0) m_fds.push_back(fd);
    return fd;
  }

  // Reads what the port's stream holds, waiting (bounded) until at least `atLeast` bytes came.
  static Bytes ReadStream(int com, std::size_t atLeast, int ms = 5000) {
    Bytes all;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    do {
      unsigned long count = 0;
      if (GetWrittenCount(com, &count) == 0 && count) {
        Bytes part(count);
        unsigned long len = count;
        EXPECT_EQ(ReadFromCom(com, &len, part.data()), 0);
        all.insert(all.end(), part.begin(), part.begin() + static_cast<long>(len));
      }
      if (all.size() >= atLeast) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (Clock::now() < deadline);
    return all;
  }

  static Bytes ReadApp(int fd, std::size_t want, int ms = 5000) {
    Bytes got;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < want && Clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) == 1) {
        unsigned char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) got.insert(got.end(), buf, buf + n);
      }
    }
    return got;
  }

  std::unique_ptr<velto_test::TempSystemRoot> m_tempRoot;
  std::string m_root;
  pid_t m_host = -1;
  std::vector<int> m_fds;
};

// A connection to the host that speaks the request framing directly, as a broken or hostile
// client would.
class RawClient {
 public:
  RawClient() {
    m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, DriverSocketPath().c_str(), sizeof addr.sun_path - 1);
    if (connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(m_fd);
      m_fd = -1;
    }
  }
  ~RawClient() {
    if (m_fd >= 0) close(m_fd);
  }
  bool Connected() const { return m_fd >= 0; }

  static Bytes Request(DWORD code, const Bytes& in, std::uint32_t outSize, std::uint32_t flags = 0) {
    velto::wire::RequestHeader h{velto::wire::kRequestMagic, code, static_cast<std::uint32_t>(in.size()), outSize,
                                 flags};
    Bytes b(sizeof h);
    std::memcpy(b.data(), &h, sizeof h);
    b.insert(b.end(), in.begin(), in.end());
    return b;
  }
  static Bytes ComAndTag(std::uint32_t com, std::uint32_t tag) {
    Bytes b(8);
    std::memcpy(b.data(), &com, 4);
    std::memcpy(b.data() + 4, &tag, 4);
    return b;
  }

  // Sends the bytes, with descriptors on the first one; false when the host has gone.
  bool Send(const Bytes& bytes, const std::vector<int>& fds = {}) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      iovec iov{const_cast<unsigned char*>(bytes.data() + done), bytes.size() - done};
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 16)];
      if (done == 0 && !fds.empty()) {
        msg.msg_control = control;
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* h = CMSG_FIRSTHDR(&msg);
        h->cmsg_level = SOL_SOCKET;
        h->cmsg_type = SCM_RIGHTS;
        h->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(h), fds.data(), sizeof(int) * fds.size());
      }
      const ssize_t n = sendmsg(m_fd, &msg, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // The error of the next reply; -1 when the connection ended instead.
  long NextReplyError(int ms = 5000) {
    velto::wire::ReplyHeader r{};
    if (!ReadExactly(&r, sizeof r, ms)) return -1;
    Bytes payload(r.payloadSize);
    if (!ReadExactly(payload.data(), payload.size(), ms)) return -1;
    return static_cast<long>(r.error);
  }

  // Asks for COM n's stream as the library does. The reply's error (-1 when none came) and, when
  // the port was lent, its three descriptors: the stream socket, the lease and the pty master
  // (the caller closes them).
  struct Loan {
    long error = -1;
    int stream = -1, lease = -1, master = -1;
  };
  Loan OpenStream(std::uint32_t com, int ms = 5000) {
    Loan loan;
    Bytes in(4);
    std::memcpy(in.data(), &com, 4);
    if (!Send(Request(IOCTL_VELTO_OPEN_STREAM, in, 8))) return loan;
    pollfd pf{m_fd, POLLIN, 0};
    if (poll(&pf, 1, ms) != 1) return loan;
    velto::wire::ReplyHeader r{};
    iovec iov{&r, sizeof r};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 3)];
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(m_fd, &msg, MSG_CMSG_CLOEXEC);
    if (n <= 0) return loan;
    int fds[3] = {-1, -1, -1};
    for (cmsghdr* h = CMSG_FIRSTHDR(&msg); h; h = CMSG_NXTHDR(&msg, h)) {
      if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_RIGHTS)
        std::memcpy(fds, CMSG_DATA(h), std::min<std::size_t>(sizeof fds, h->cmsg_len - CMSG_LEN(0)));
    }
    if (static_cast<std::size_t>(n) < sizeof r && !ReadExactly(reinterpret_cast<char*>(&r) + n, sizeof r - n, ms))
      return loan;
    Bytes payload(r.payloadSize);
    if (!ReadExactly(payload.data(), payload.size(), ms)) return loan;
    loan.error = static_cast<long>(r.error);
    loan.stream = fds[0];
    loan.lease = fds[1];
    loan.master = fds[2];
    return loan;
  }

  // True once the host has closed this connection; replies before the end are read and dropped.
  bool Ended(int ms = 5000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, 20) != 1) continue;
      unsigned char buf[4096];
      const ssize_t n = recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
    return false;
  }

 private:
  bool ReadExactly(void* out, std::size_t size, int ms) {
    auto* p = static_cast<unsigned char*>(out);
    std::size_t got = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (got < size && Clock::now() < deadline) {
      pollfd pf{m_fd, POLLIN, 0};
      if (poll(&pf, 1, 20) != 1) continue;
      const ssize_t n = recv(m_fd, p + got, size - got, MSG_DONTWAIT);
      if (n == 0) return false;
      if (n > 0) got += static_cast<std::size_t>(n);
    }
    return got == size;
  }

  int m_fd = -1;
};

}  // namespace driver_host_test
