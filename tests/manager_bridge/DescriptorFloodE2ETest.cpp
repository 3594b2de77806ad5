// More connections than the manager has descriptors for, each identifying as a new device, held
// for longer than Qt lets an idle pool thread live; then one link says it is yet another device: a
// new row, painted and saved while the flood holds every descriptor the links may have. The real
// Quintaro under a lowered RLIMIT_NOFILE, offscreen.
#include "BridgeE2EFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace bridge_e2e;
using velto::sim::EncodeAnnouncement;
using velto::sim::EncodeIdentify;
using velto::sim::EncodeMac;
using velto::sim::MacAddress;
using velto::sim::SimDevice;

namespace {

constexpr int kManagerFileLimit = 512;

Bytes Text(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

MacAddress FloodMac(int i) {
  return {0x02, 0x7B, 0xD3, 0x0F, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i & 0xFF)};
}

std::string MacText(const MacAddress& m) {
  char text[20];
  std::snprintf(text, sizeof text, "%02X.%02X.%02X.%02X.%02X.%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  return text;
}

// A device that says who it is and then only holds its link; -1 when the connection failed.
int IdentifiedLink(int port, const MacAddress& mac) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
      !SendAll(fd, EncodeAnnouncement(1, mac, 0x0102, {}, true))) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// A connection that never says who it is.
int PlainLink(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Qt's idle pool threads of the process (each ends after 30 s without work).
int PooledThreads(long pid) {
  int count = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* dir = ::opendir(tasks.c_str())) {
    while (dirent* e = ::readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      if (FileText(tasks + "/" + e->d_name + "/comm").rfind("Thread (pooled)", 0) == 0) ++count;
    }
    ::closedir(dir);
  }
  return count;
}

// The descriptors the process has open.
int OpenDescriptors(long pid) {
  int count = 0;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* dir = ::opendir(fds.c_str())) {
    while (dirent* e = ::readdir(dir)) count += e->d_name[0] != '.';
    ::closedir(dir);
  }
  return count;
}

bool WaitFor(const std::function<bool()>& pred, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The flood's sockets, closed when the test leaves, also on a failed assertion.
struct Flood {
  std::vector<int> fds;
  ~Flood() { Close(); }
  void Close() {
    for (int fd : fds) ::close(fd);
    fds.clear();
  }
};

TEST_F(BridgeE2E, DescriptorFloodOfIdentifiedLinksLeavesTheManagerServing) {
  // This process holds one end of every link of the flood.
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  const rlim_t needed = 2 * kManagerFileLimit + 256;
  if (own.rlim_cur < needed) {
    if (own.rlim_max < needed) GTEST_SKIP() << "the test needs " << needed << " descriptors of its own";
    rlimit raised{needed, own.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
  }

  sys.comMap = {{kKeyA1, 5}};
  sys.fileLimit = kManagerFileLimit;
  // No configuration service to ask (no target): the manager's descriptors then change only with
  // its links, so this test can tell when it has taken one.
  sys.environment = {"VELTO_SETTING_HOSTS=none"};
  StartManager();
  PtyApp app(sys.ComPath(5));
  ASSERT_TRUE(app.Open());
  const long pid = sys.Pid();
  const auto paused = [&] { return sys.LogText().find("accepting connections paused") != std::string::npos; };

  // Links one at a time, each once the manager has taken the one before, until the manager holds
  // as many descriptors as it may or has stopped accepting: each link costs it one.
  Flood flood;
  int next = 0;
  const auto fillUp = [&](bool identified) {
    for (int i = 0; i < kManagerFileLimit && sys.Running() && !paused(); ++i) {
      const int before = OpenDescriptors(pid);
      if (before >= kManagerFileLimit) return;
      const int fd = identified ? IdentifiedLink(sys.localPort, FloodMac(next++)) : PlainLink(sys.localPort);
      ASSERT_GE(fd, 0) << i;
      flood.fds.push_back(fd);
      WaitFor([&] { return !sys.Running() || paused() || OpenDescriptors(pid) > before; }, 10000);
    }
  };
  fillUp(true);
  ASSERT_TRUE(sys.Running()) << sys.LogText();

  // Held until Qt's idle pool threads have ended (30 s after their last work), or 40 s for a
  // manager that keeps them; links that do not say who they are (no row, nothing to paint) take
  // the descriptors those threads gave back. A manager whose paint starts threads must start them
  // now, with no descriptor left beside the links.
  WaitFor([&] { return !sys.Running() || PooledThreads(pid) == 0; }, 40000);
  fillUp(false);
  ASSERT_TRUE(sys.Running()) << sys.LogText();

  // One link of the flood says it is a device the list does not know yet: a new row, shown, and
  // saved to config.ini and model.dat while the flood holds.
  const MacAddress renamed = FloodMac(0xFFF);
  Bytes rename = EncodeMac(renamed);
  const Bytes identify = EncodeIdentify();
  rename.insert(rename.end(), identify.begin(), identify.end());
  ASSERT_TRUE(SendAll(flood.fds.front(), rename));
  const std::string key = MacText(renamed) + "+1";
  const std::string configPath = sys.Program() + "/config.ini";
  const std::string modelPath = sys.Program() + "/model.dat";
  const bool saved = WaitFor(
      [&] {
        return !sys.Running() || (FileText(configPath).find(key + "=0") != std::string::npos &&
                                  FileText(modelPath).find(MacText(renamed)) != std::string::npos);
      },
      15000);
  ASSERT_TRUE(sys.Running()) << sys.LogText();
  EXPECT_TRUE(saved) << sys.LogText();

  // More links than the manager has descriptors for: they wait in the listener's queue.
  for (int i = 0; i < 64; ++i) {
    const int fd = IdentifiedLink(sys.localPort, FloodMac(next++));
    ASSERT_GE(fd, 0) << i;
    flood.fds.push_back(fd);
  }
  EXPECT_TRUE(WaitFor(paused, 10000)) << sys.LogText();
  ASSERT_TRUE(sys.Running()) << sys.LogText();
  EXPECT_EQ(sys.LogText().find("could not be written"), std::string::npos) << sys.LogText();

  // The flood goes: a device that dials in now is accepted, gets its row and port, and its data
  // flows both ways.
  flood.Close();
  SimDevice device(ClientDevice(sys.localPort, kMacA));
  ASSERT_TRUE(device.Start()) << device.LastError();
  auto link = AttachedLink(device);
  ASSERT_TRUE(link) << sys.LogText();
  link->SendData(Text("up"));
  EXPECT_EQ(app.Read(2, 15000), Text("up"));
  ASSERT_TRUE(app.Write(Text("down")));
  EXPECT_TRUE(link->WaitUntil([&] { return link->DataReceived() == Text("down"); }, 15000));
  EXPECT_TRUE(sys.Running());
}

}  // namespace
