// bench_driver_port: how fast bytes cross a virtual port, beside a raw pty pair in the same run.
//   application write on the pty  -> ReadFromCom   (the road of one request)
//   WriteToCom                    -> application read (the road back)
// Bytes per second with large writes, and the round-trip latency of one byte.
// Runs on a temporary system root with its own driver host; nothing leaves the machine.
//   bench_driver_port [megabytes (default 64)] [latency rounds (default 2000)]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "DeviceInstall.h"
#include "DosDevice.h"
#include "DriverChannel.h"
#include "Pivenna.h"
#include "Registry.h"
#include "WinEvent.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr GUID kDriverInterface = {0xD35F7840, 0x6A0C, 0x11D2, {0xB8, 0x41, 0x00, 0xC0, 0x4F, 0xAD, 0x51, 0x71}};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Latency {
  double median = 0, p99 = 0;
};
Latency Summarise(std::vector<double> us) {
  if (us.empty()) return {};
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

void MakeRaw(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
}

bool WaitReadable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

// Writes everything, blocking.
void WriteAll(int fd, const unsigned char* data, std::size_t size) {
  while (size) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 100);
        continue;
      }
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Reads exactly size bytes (or until 10 s pass without progress).
std::size_t ReadAll(int fd, std::size_t size) {
  std::vector<unsigned char> buf(1 << 16);
  std::size_t got = 0;
  while (got < size) {
    if (!WaitReadable(fd, 10000)) break;
    ssize_t n = read(fd, buf.data(), std::min(buf.size(), size - got));
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  return got;
}

// ---- the raw pty pair ------------------------------------------------------------------------

struct RawResult {
  double toMasterMBs = 0, toSlaveMBs = 0;
  Latency toMaster, toSlave;
};

RawResult BenchRawPty(std::size_t bytes, int rounds) {
  RawResult r;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  grantpt(master);
  unlockpt(master);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  MakeRaw(slave);
  MakeRaw(master);
  std::vector<unsigned char> data(1 << 16, 0x55);

  auto through = [&](int from, int to) {
    const auto start = Clock::now();
    std::thread writer([&] {
      for (std::size_t at = 0; at < bytes; at += data.size())
        WriteAll(from, data.data(), std::min(data.size(), bytes - at));
    });
    ReadAll(to, bytes);
    writer.join();
    return bytes / Seconds(Clock::now() - start) / 1e6;
  };
  auto latency = [&](int from, int to) {
    std::vector<double> us;
    unsigned char b = 1;
    for (int i = 0; i < rounds; ++i) {
      const auto start = Clock::now();
      WriteAll(from, &b, 1);
      if (ReadAll(to, 1) != 1) break;
      us.push_back(Seconds(Clock::now() - start) * 1e6);
    }
    return Summarise(us);
  };
  r.toMasterMBs = through(slave, master);
  r.toSlaveMBs = through(master, slave);
  r.toMaster = latency(slave, master);
  r.toSlave = latency(master, slave);
  close(slave);
  close(master);
  return r;
}

// ---- the virtual port ------------------------------------------------------------------------

// Takes what the stream holds (waiting on the port's event), undoing the escape; returns bytes.
std::size_t TakeStream(int com, HANDLE event, std::vector<unsigned char>& buf, int waitMs) {
  unsigned long count = 0;
  if (GetWrittenCount(com, &count) != 0 || count == 0) {
    if (WaitForSingleObject(event, waitMs) != WAIT_OBJECT_0) return 0;
    if (GetWrittenCount(com, &count) != 0 || count == 0) return 0;
  }
  if (buf.size() < count) buf.resize(count);
  unsigned long len = count;
  if (ReadFromCom(com, &len, buf.data()) != 0) return 0;
  std::size_t data = 0;
  for (unsigned long i = 0; i < len; ++i)
    if (!(buf[i] == 0xFA)) ++data;  // every FA 00 is one data byte: count the 00
  return data;
}

struct PortResult {
  double toReaderMBs = 0, toAppMBs = 0;
  Latency toReader, toApp;
};

PortResult BenchVirtualPort(int com, int app, std::size_t bytes, int rounds) {
  PortResult r;
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  RegEvent(com, event);
  std::vector<unsigned char> data(1 << 16, 0x55), buf(1 << 20);

  // Application -> ReadFromCom.
  auto start = Clock::now();
  std::thread writer([&] {
    for (std::size_t at = 0; at < bytes; at += data.size())
      WriteAll(app, data.data(), std::min(data.size(), bytes - at));
  });
  std::size_t got = 0;
  while (got < bytes) {
    std::size_t n = TakeStream(com, event, buf, 10000);
    if (!n && Seconds(Clock::now() - start) > 120) break;
    got += n;
  }
  writer.join();
  r.toReaderMBs = got / Seconds(Clock::now() - start) / 1e6;

  // WriteToCom -> application.
  start = Clock::now();
  std::thread reader([&] { ReadAll(app, bytes); });
  for (std::size_t at = 0; at < bytes;) {
    unsigned long len = std::min(data.size(), bytes - at);
    if (WriteToCom(com, &len, data.data()) != 0) break;
    if (!len) std::this_thread::sleep_for(std::chrono::microseconds(50));
    at += len;
  }
  reader.join();
  r.toAppMBs = bytes / Seconds(Clock::now() - start) / 1e6;

  std::vector<double> us;
  unsigned char b = 1;
  for (int i = 0; i < rounds; ++i) {
    start = Clock::now();
    WriteAll(app, &b, 1);
    std::size_t n = 0;
    while (!n) {
      n = TakeStream(com, event, buf, 5000);
      if (!n && Seconds(Clock::now() - start) > 5) break;
    }
    if (!n) break;
    us.push_back(Seconds(Clock::now() - start) * 1e6);
  }
  r.toReader = Summarise(us);

  us.clear();
  for (int i = 0; i < rounds; ++i) {
    start = Clock::now();
    unsigned long len = 1;
    WriteToCom(com, &len, &b);
    if (ReadAll(app, 1) != 1) break;
    us.push_back(Seconds(Clock::now() - start) * 1e6);
  }
  r.toApp = Summarise(us);
  UnRegEvent(com);
  CloseHandle(event);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 2000;
  const std::size_t bytes = megabytes << 20;

  char tmpl[] = "/tmp/velto-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string root = tmpl;
  setenv("VELTO_ROOT", root.c_str(), 1);
  velto::DeviceRecord bus;
  bus.instanceId = "ROOT\\SYSTEM\\0000";
  bus.classGuid = GUID_DEVCLASS_SYSTEM;
  bus.className = "System";
  bus.hardwareIds = {"root\\busenum"};
  bus.deviceDesc = "Tervosk Virtual Serial Bus";
  velto::InstallDevice(bus, true);
  velto::RegisterDeviceInterface(bus.instanceId, kDriverInterface, "");

  // The driver is started as an installed driver is: from its file in the system folder.
  const std::string file = root + "/system32/drivers/busenum.sys";
  std::filesystem::create_directories(root + "/system32/drivers");
  const char* bin = std::getenv("VELTO_BIN_DIR");
  std::filesystem::copy_file(std::string(bin && *bin ? bin : VELTO_BIN_DIR_DEFAULT) + "/velto-driver-host", file);
  int rc = 1;
  if (InitDevice() != 0) {
    std::fprintf(stderr, "the driver did not open\n");
  } else {
    DRIVER_HANDLE h = OpenDriver("\\\\?\\bench");
    BYTE block[kPlugInBlockSize];
    MakePlugInBlock(0, block);
    DWORD n = 0;
    DeviceIoControl(h, IOCTL_VIRCOM_PLUGIN_PORT, block, sizeof block, block, sizeof block, &n);
    CloseDriver(h);
    int com = 0;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) == ERROR_SUCCESS) {
      char text[32] = {};
      DWORD size = sizeof text - 1, type = 0;
      if (RegQueryValueEx(key, "\\Device\\VirSerial000", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) ==
          ERROR_SUCCESS)
        com = std::atoi(text + 3);
      RegCloseKey(key);
    }
    int app = open(velto::DosDevicePath("COM" + std::to_string(com)).c_str(), O_RDWR | O_NOCTTY);
    if (com <= 0 || app < 0) {
      std::fprintf(stderr, "no virtual port\n");
    } else {
      std::printf("bench_driver_port: %zu MiB per direction, %d latency rounds, COM%d\n", megabytes, rounds, com);
      const RawResult raw = BenchRawPty(bytes, rounds);
      const PortResult port = BenchVirtualPort(com, app, bytes, rounds);
      std::printf("%-34s %12s %14s %14s\n", "path", "MB/s", "median us", "p99 us");
      std::printf("%-34s %12.1f %14.1f %14.1f\n", "raw pty: slave write -> master read", raw.toMasterMBs,
                  raw.toMaster.median, raw.toMaster.p99);
      std::printf("%-34s %12.1f %14.1f %14.1f\n", "virtual: app write -> ReadFromCom", port.toReaderMBs,
                  port.toReader.median, port.toReader.p99);
      std::printf("%-34s %12.1f %14.1f %14.1f\n", "raw pty: master write -> slave read", raw.toSlaveMBs,
                  raw.toSlave.median, raw.toSlave.p99);
      std::printf("%-34s %12.1f %14.1f %14.1f\n", "virtual: WriteToCom -> app read", port.toAppMBs, port.toApp.median,
                  port.toApp.p99);
      close(app);
      rc = 0;
    }
  }
  StopDriverHost();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return rc;
}
