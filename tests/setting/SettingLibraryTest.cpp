// libSetting.so against the simulator's configuration service on 127.0.0.1: search, settings read
// back after a write, status from live links, reset, web password, the caller's limits, time-outs,
// the model catalogue and where the library looks for devices.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <functional>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include "Setting.h"
#include "SimSettingOptions.h"
#include "SimSettingService.h"

using velto::sim::ChannelLinkState;
using velto::sim::SimSettingDevice;
using velto::sim::SimSettingService;
using Clock = std::chrono::steady_clock;

namespace {

// Three device MACs in the dotted text form the library accepts, differing only in the last byte.
const char* kMac1 = "00.11.22.33.44.55";
const char* kMac2 = "00.11.22.33.44.56";
const char* kMac3 = "00.11.22.33.44.57";

// Whole milliseconds on the steady clock, which is not moved by changes to the wall clock.
long long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Runs a simulated configuration service with three devices of model 0x0104 and four channels
// each, and points the library at it through VELTO_SETTING_HOSTS.
class SettingLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* mac : {kMac1, kMac2, kMac3}) {
      SimSettingDevice d;
      d.mac = mac;
      d.model = 0x0104;
      d.channels = 4;
      d.linkState = [](int channel) {
        ChannelLinkState s;
        if (channel == 1) s = {true, "127.0.0.1", 41234};
        return s;
      };
      service.AddDevice(d);
    }
    ASSERT_TRUE(service.Start()) << service.LastError();
    // The service was started on port 0, so the port it actually bound is read back after Start.
    setenv("VELTO_SETTING_HOSTS", ("127.0.0.1:" + std::to_string(service.Port())).c_str(), 1);
  }
  void TearDown() override { unsetenv("VELTO_SETTING_HOSTS"); }

  SimSettingService service{"127.0.0.1", 0};
};

}  // namespace

// SearchDevice writes at most as many entries as the capacity allows and returns how many it
// wrote.
TEST_F(SettingLibraryTest, SearchNeverFillsMoreThanTheCapacity) {
  DeviceSearchEntry entries[4]{};
  // The third entry is filled with 0x5A, so a write beyond the capacity of 2 would show.
  std::memset(&entries[2], 0x5A, sizeof entries[2]);
  EXPECT_EQ(SearchDevice(entries, 2, 500), 2);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(&entries[2])[0], 0x5A);

  DeviceSearchEntry all[10]{};
  ASSERT_EQ(SearchDevice(all, 10, 500), 3);
  std::set<std::string> macs;
  for (int i = 0; i < 3; ++i) {
    macs.insert(velto::FieldText(all[i].Mac));
    EXPECT_EQ(velto::FieldText(all[i].Addr), "127.0.0.1");
    EXPECT_EQ(all[i].ModelId, 0x0104);
  }
  EXPECT_EQ(macs, (std::set<std::string>{kMac1, kMac2, kMac3}));
  // A capacity of 0 gives 0 without writing.
  EXPECT_EQ(SearchDevice(all, 0, 100), 0);
}

// The three devices added here have no valid MAC text, so the search still returns only the three
// from SetUp.
TEST_F(SettingLibraryTest, SearchTakesOnlyEntriesWithAMacText) {
  // Answers from the LAN whose MAC is not in the MAC text form name no device.
  for (const char* bad : {"../../etc/passwd", "00:11:22:33:44:55", "00.11.22.33.44.5512345"}) {
    SimSettingDevice d;
    d.mac = bad;
    service.AddDevice(d);
  }
  DeviceSearchEntry all[10]{};
  ASSERT_EQ(SearchDevice(all, 10, 500), 3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(velto::IsMacText(all[i].Mac, sizeof all[i].Mac)) << all[i].Mac;
}

// GetVeltoSetting fills no more channels than count says and lowers nothing else; what
// SetVeltoSetting writes comes back byte for byte and stays with that one device.
TEST_F(SettingLibraryTest, SettingsWrittenAreReadBackAndCountsStayWithinTheCaller) {
  VeltoNetSetting net{};
  VeltoSocketSetting sockets[3]{};
  VeltoComSetting coms[3]{};
  sockets[2].LocalPort = -7;  // guard: the caller says it holds two
  int count = 2;
  ASSERT_TRUE(GetVeltoSetting(kMac1, &net, sockets, coms, &count, 500));
  // count stays at 2, the caller's limit, although the device has four channels.
  EXPECT_EQ(count, 2);  // the device has four channels
  EXPECT_EQ(sockets[2].LocalPort, -7);
  EXPECT_EQ(velto::FieldText(net.Addr), "127.0.0.1");

  VeltoSocketSetting all[4]{};
  VeltoComSetting allComs[4]{};
  count = 4;
  ASSERT_TRUE(GetVeltoSetting(kMac1, &net, all, allComs, &count, 500));
  ASSERT_EQ(count, 4);
  all[1].WorkMode = 1;
  all[1].LocalPort = 9001;
  allComs[3].FlowCtrl = 2;
  velto::SetFieldText(net.Gateway, "10.0.0.254");
  // The write is given 3000 ms, longer than the reads.
  ASSERT_TRUE(SetVeltoSetting(kMac1, &net, all, allComs, 4, 3000));

  VeltoNetSetting net2{};
  VeltoSocketSetting again[4]{};
  VeltoComSetting againComs[4]{};
  count = 4;
  ASSERT_TRUE(GetVeltoSetting(kMac1, &net2, again, againComs, &count, 500));
  // Net, socket and serial records read back after the write must match what was written, byte for
  // byte.
  EXPECT_EQ(std::memcmp(&net, &net2, sizeof net), 0);
  EXPECT_EQ(std::memcmp(all, again, sizeof all), 0);
  EXPECT_EQ(std::memcmp(allComs, againComs, sizeof allComs), 0);
  // Another device kept its own settings.
  count = 4;
  ASSERT_TRUE(GetVeltoSetting(kMac2, &net2, again, againComs, &count, 500));
  // kMac2's channel at index 1 did not take the 9001 written to kMac1.
  EXPECT_EQ(again[1].LocalPort, 8001);
}

// Status is built from each channel's link state; channel 1 is index 0 and is the only one linked.
TEST_F(SettingLibraryTest, StatusComesFromTheLinks) {
  VeltoNetStatus net{};
  VeltoSocketStatus sockets[4]{};
  VeltoComStatus coms[4]{};
  int count = 4;
  ASSERT_TRUE(GetVeltoStatus(kMac2, &net, sockets, coms, &count, 100));
  EXPECT_EQ(count, 4);
  EXPECT_EQ(velto::FieldText(net.NetMask), "255.0.0.0");
  EXPECT_EQ(sockets[0].ConnectStatus, 1);
  EXPECT_EQ(velto::FieldText(sockets[0].PeerAddr), "127.0.0.1");
  EXPECT_EQ(sockets[0].PeerPort, 41234u);
  EXPECT_EQ(sockets[1].ConnectStatus, 0);
  EXPECT_EQ(coms[0].Baudrate, 9600u);
  // Exactly one status request reached the service.
  EXPECT_EQ(service.Counts().getStatus, 1);
}

// Reset and SetWebPassword are counted by the service; GetDeviceInfo finds a known MAC and returns
// 0 for an unknown one.
TEST_F(SettingLibraryTest, ResetWebPasswordAndDeviceInfo) {
  EXPECT_TRUE(Reset(kMac3, 1000));
  EXPECT_EQ(service.ResetCount(kMac3), 1);
  EXPECT_TRUE(SetWebPassword(kMac3, "s3cret", 1000));
  EXPECT_EQ(service.WebPassword(kMac3), "s3cret");
  // Longer than the device takes: refused whole, never cut.
  EXPECT_FALSE(SetWebPassword(kMac3, std::string(64, 'p').c_str(), 1000));
  EXPECT_EQ(service.WebPassword(kMac3), "s3cret");
  DeviceSearchEntry scratch{};
  // A time-out of 0 is accepted here.
  EXPECT_TRUE(GetDeviceInfo(kMac3, &scratch, 0));
  EXPECT_TRUE(GetDeviceInfo("aa.bb.cc.dd.ee.ff", &scratch, 0) == 0);  // nobody has that MAC
}

// Texts that are not in the dotted MAC form, and a null pointer, fail before any request is sent.
TEST_F(SettingLibraryTest, TextsNotInTheMacFormNameNoDevice) {
  VeltoNetSetting net{};
  VeltoSocketSetting sockets[4]{};
  VeltoComSetting coms[4]{};
  int count = 4;
  for (const char* bad : {"00:11:22:33:44:55", "", "00.11.22.33.44.55.66", "*"}) {
    EXPECT_FALSE(GetVeltoSetting(bad, &net, sockets, coms, &count, 200)) << bad;
    EXPECT_FALSE(Reset(bad, 200)) << bad;
  }
  EXPECT_FALSE(Reset(nullptr, 200));
  // The service counted no request at all.
  EXPECT_EQ(service.Counts().Total(), 0);  // nothing was even sent
}

// With the service muted, each call returns 0 after about its time-out and leaves count unchanged.
TEST_F(SettingLibraryTest, MutedDeviceMakesEveryCallFailWithinItsTimeOut) {
  service.SetMuted(true);
  VeltoNetSetting net{};
  VeltoSocketSetting sockets[4]{};
  VeltoComSetting coms[4]{};
  VeltoNetStatus netStatus{};
  VeltoSocketStatus socketStatus[4]{};
  VeltoComStatus comStatus[4]{};
  DeviceSearchEntry entries[4]{};
  int count = 4;
  struct Call {
    const char* name;
    int timeoutMs;
    std::function<int()> run;
  } calls[] = {
      {"SearchDevice", 500, [&] { return SearchDevice(entries, 4, 500); }},
      {"GetDeviceInfo", 300, [&] { return GetDeviceInfo(kMac1, entries, 0); }},
      {"GetVeltoSetting", 500, [&] { return GetVeltoSetting(kMac1, &net, sockets, coms, &count, 500); }},
      {"SetVeltoSetting", 3000, [&] { return SetVeltoSetting(kMac1, &net, sockets, coms, 4, 3000); }},
      {"GetVeltoStatus", 100, [&] { return GetVeltoStatus(kMac1, &netStatus, socketStatus, comStatus, &count, 100); }},
      {"Reset", 1000, [&] { return Reset(kMac1, 1000); }},
      {"SetWebPassword", 1000, [&] { return SetWebPassword(kMac1, "x", 1000); }},
  };
  for (const Call& c : calls) {
    count = 4;
    const auto start = Clock::now();
    EXPECT_EQ(c.run(), 0) << c.name;
    const long long took = MsSince(start);
    // At most 5 ms early and less than 2 seconds late.
    EXPECT_GE(took, c.timeoutMs - 5) << c.name;
    EXPECT_LT(took, c.timeoutMs + 2000) << c.name;
    EXPECT_EQ(count, 4) << c.name;
  }
  // One request from each of the seven calls arrived even though none was answered.
  EXPECT_EQ(service.Counts().Total(), 7);  // every request reached the device
}

// The model catalogue lists ids whose details can be read, copies at most as many ids as the
// caller allows, and leaves output alone or empty for an unknown id.
TEST(SettingCatalogueCalls, ModelsOfTheCatalogue) {
  uint16_t ids[100]{};
  const int n = GetAllModelID(ids, 100);
  // At least five models, so that every feature combination checked below can occur.
  ASSERT_GE(n, 5);
  auto info = [](int id) {
    VeltoModelInfo m{};
    EXPECT_TRUE(GetVeltoModelInfo(id, &m)) << id;
    return m;
  };
  bool onePort = false, eightPorts = false, dnsFlow = false, packProxy = false, io = false;
  for (int i = 0; i < n; ++i) {
    const VeltoModelInfo m = info(ids[i]);
    EXPECT_EQ(m.ModelId, ids[i]);
    onePort |= m.PortCount == 1;
    eightPorts |= m.PortCount == 8;
    dnsFlow |= m.PortCount == 4 && m.HasDns && m.HasFlowCtrl;
    packProxy |= m.HasPackBytes && m.HasProxy;
    io |= ids[i] == 277;
  }
  EXPECT_TRUE(onePort && eightPorts && dnsFlow && packProxy && io);

  uint16_t two[3] = {0, 0, 0xBEEF};
  // Capacity 2: two ids are written and the third slot keeps 0xBEEF.
  EXPECT_EQ(GetAllModelID(two, 2), 2);
  EXPECT_EQ(two[2], 0xBEEF);

  // The id is 16 bits passed widened; a sign-extended value names the same model.
  VeltoModelInfo m{};
  // Only the low 16 bits of the id count: 0x10104 names model 0x0104.
  EXPECT_TRUE(GetVeltoModelInfo(0x10104, &m));
  EXPECT_EQ(m.ModelId, 0x0104);
  VeltoModelInfo untouched{};
  untouched.PortCount = 77;
  EXPECT_FALSE(GetVeltoModelInfo(0x7777, &untouched));
  // An unknown id fails and leaves the record untouched.
  EXPECT_EQ(untouched.PortCount, 77);

  char text[100];
  ASSERT_TRUE(GetModelString(277, text, 100));
  EXPECT_STREQ(text, "Velto-IO115");
  char small[5] = {'x', 'x', 'x', 'x', 'x'};
  // A buffer of 5 takes 4 characters and the zero.
  ASSERT_TRUE(GetModelString(277, small, 5));
  EXPECT_STREQ(small, "Velt");
  EXPECT_FALSE(GetModelString(0x7777, text, 100));
  // An unknown id fails but still leaves an empty string in the buffer.
  EXPECT_STREQ(text, "");
}

// A copy of the library in a folder of its own reads setting.ini beside itself.
TEST(SettingTargets, SettingIniBesideTheLibrary) {
  // A service of its own with a single device, so the search below must find exactly one.
  SimSettingService service{"127.0.0.1", 0};
  SimSettingDevice d;
  d.mac = kMac1;
  service.AddDevice(d);
  ASSERT_TRUE(service.Start());
  namespace fs = std::filesystem;
  // The folder name carries the process id, so parallel test runs do not share it.
  const fs::path dir = fs::temp_directory_path() / ("setting-ini-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // VELTO_SETTING_LIB gives the path of the built library to copy.
  const char* lib = std::getenv("VELTO_SETTING_LIB");
  ASSERT_NE(lib, nullptr);
  fs::copy_file(lib, dir / "libSetting.so", fs::copy_options::overwrite_existing);
  std::ofstream(dir / "setting.ini") << "[Targets]\nHosts=127.0.0.1:" << service.Port() << "\n";
  // With the variable gone, the hosts can only come from setting.ini.
  unsetenv("VELTO_SETTING_HOSTS");

  // RTLD_LOCAL keeps the copy's symbols apart from those of the library the test is linked with.
  void* handle = dlopen((dir / "libSetting.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  // The functions are reached through dlsym, so pointer types with void* stand in for the record
  // types.
  auto search = reinterpret_cast<int (*)(void*, int, int)>(dlsym(handle, "SearchDevice"));
  ASSERT_NE(search, nullptr);
  DeviceSearchEntry entries[4]{};
  EXPECT_EQ(search(entries, 4, 300), 1);
  EXPECT_EQ(velto::FieldText(entries[0].Mac), kMac1);
  // The catalogue is looked for beside the library too: the copy has none.
  auto modelInfo = reinterpret_cast<int (*)(int, void*)>(dlsym(handle, "GetVeltoModelInfo"));
  VeltoModelInfo m{};
  // The copy's folder has no catalogue, so the lookup fails with 0.
  EXPECT_EQ(modelInfo(0x0104, &m), 0);
  dlclose(handle);
  fs::remove_all(dir);
}

// The service as velto-sim sets it up: the status of a channel comes from the device's live link.
TEST(SettingSimulatorLinks, StatusFollowsTheDevicesLinks) {
  // The PC side: a plain listening socket on 127.0.0.1 that the device dials.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // No port is set, so bind picks a free one, read back below.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  const uint16_t pcPort = ntohs(a.sin_port);

  velto::sim::SimConfig config;
  // The simulated device runs in client mode on one channel and dials the listener's port.
  config.mode = velto::sim::SimMode::Client;
  config.port = pcPort;
  config.channels = {1};
  config.mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x99};
  config.model = 0x0104;
  std::vector<std::unique_ptr<velto::sim::SimDevice>> devices;
  devices.push_back(std::make_unique<velto::sim::SimDevice>(config));
  velto::sim::SettingOptions options;
  // Setting port 0 lets the service bind any free port, read back through Port().
  options.settingPort = 0;
  auto service = velto::sim::StartSettingService(options, devices);
  ASSERT_NE(service, nullptr);
  setenv("VELTO_SETTING_HOSTS", ("127.0.0.1:" + std::to_string(service->Port())).c_str(), 1);

  VeltoNetStatus net{};
  VeltoSocketStatus sockets[1]{};
  VeltoComStatus coms[1]{};
  int count = 1;
  ASSERT_TRUE(GetVeltoStatus("00.11.22.33.44.99", &net, sockets, coms, &count, 500));
  EXPECT_EQ(sockets[0].ConnectStatus, 0);  // not started yet: no link

  ASSERT_TRUE(devices[0]->Start());
  // Blocks until the device started above dials in.
  const int accepted = accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  // The device has to report its link before the status is asked again.
  ASSERT_NE(devices[0]->WaitLink(1, 1, 5000), nullptr);
  count = 1;
  ASSERT_TRUE(GetVeltoStatus("00.11.22.33.44.99", &net, sockets, coms, &count, 500));
  EXPECT_EQ(sockets[0].ConnectStatus, 1);
  EXPECT_EQ(velto::FieldText(sockets[0].PeerAddr), "127.0.0.1");
  // The peer port is the listener's port that the device dialed.
  EXPECT_EQ(sockets[0].PeerPort, pcPort);
  unsetenv("VELTO_SETTING_HOSTS");
  service->Stop();
  devices[0]->Stop();
  close(accepted);
  close(listener);
}

// velto-sim as a child process on a free setting port, its standard output in a file.
class SimProgram {
 public:
  // Starts the simulator program as a child with a setting port chosen here and its output
  // redirected to a file, and points the library at that port.
  explicit SimProgram(std::vector<std::string> args) {
    const char* sim = std::getenv("VELTO_SIM");
    EXPECT_NE(sim, nullptr);
    // A free port: bind an ephemeral one and let it go.
    SimSettingService probe{"127.0.0.1", 0};
    // Binding port 0 and stopping again gives a port number to pass on the command line.
    EXPECT_TRUE(probe.Start());
    port = probe.Port();
    probe.Stop();
    // The file name includes the process id and port, so simultaneous runs write to different
    // files.
    out = testing::TempDir() + "velto-sim-" + std::to_string(getpid()) + "-" + std::to_string(port) + ".txt";
    // argv[0] is the program path from VELTO_SIM, or the bare name when that is not set.
    args.insert(args.begin(), sim ? sim : "velto-sim");
    args.push_back("--setting-port");
    args.push_back(std::to_string(port));
    pid = fork();
    if (pid == 0) {
      // Only the child's standard output goes to the file; the parent's is unchanged.
      freopen(out.c_str(), "w", stdout);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Exit code 127 when execv fails.
      _exit(127);
    }
    // Set in the parent after the fork, so the child does not depend on it.
    setenv("VELTO_SETTING_HOSTS", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
  }
  // Stops the child first, then removes the variable and the output file.
  ~SimProgram() {
    Stop();
    unsetenv("VELTO_SETTING_HOSTS");
    std::remove(out.c_str());
  }
  // Sends SIGTERM and waits, so the lines the program prints at exit are in the file before Output
  // reads it; a second call does nothing because pid is reset to -1.
  void Stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
  }
  // Reads the whole file again on every call, so it sees what the child has written up to that
  // moment.
  std::string Output() const {
    std::ifstream in(out);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Until the program tells that its service is bound.
  bool WaitBound() const {
    // Up to 100 checks 100 ms apart, about 10 seconds in all.
    for (int i = 0; i < 100; ++i) {
      if (Output().find("setting service on") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  uint16_t port = 0;
  pid_t pid = -1;
  std::string out;
};

// velto-sim plays K device servers on the protocol and tells its call counts at exit.
TEST(SettingSimulatorProgram, DevicesAnswerAndCountsArePrinted) {
  // Three devices from the given MAC; the second and third count up by one with a carry into the
  // next byte, as the expected set below shows.
  SimProgram sim({"--mode", "server", "--channels", "1-2", "--devices", "3", "--mac", "00.AA.00.00.00.FE"});
  ASSERT_GT(sim.pid, 0);
  ASSERT_TRUE(sim.WaitBound()) << sim.Output();
  DeviceSearchEntry entries[8]{};
  const int found = SearchDevice(entries, 8, 500);
  EXPECT_EQ(found, 3);
  std::set<std::string> macs;
  for (int i = 0; i < found; ++i) macs.insert(velto::FieldText(entries[i].Mac));
  EXPECT_EQ(macs, (std::set<std::string>{"00.AA.00.00.00.FE", "00.AA.00.00.00.FF", "00.AA.00.00.01.00"}));
  VeltoNetSetting net{};
  VeltoSocketSetting sockets[2]{};
  VeltoComSetting coms[2]{};
  int count = 2;
  EXPECT_TRUE(GetVeltoSetting("00.AA.00.00.01.00", &net, sockets, coms, &count, 500));
  // The program was started with "--mode server", and the device's first channel reports WorkMode
  // 1.
  EXPECT_EQ(sockets[0].WorkMode, 1);  // server mode
  sim.Stop();
  const std::string text = sim.Output();
  // The counts are read after Stop, since the program prints them when it exits.
  EXPECT_NE(text.find("setting calls: search 1,"), std::string::npos) << text;
  EXPECT_NE(text.find("get setting 1,"), std::string::npos) << text;
}

// --mute-setting: requests are taken and counted, never answered.
TEST(SettingSimulatorProgram, MutedProgramCountsButNeverAnswers) {
  // With --mute-setting, the program counts requests and never answers them.
  SimProgram sim({"--mode", "server", "--mute-setting"});
  ASSERT_GT(sim.pid, 0);
  ASSERT_TRUE(sim.WaitBound()) << sim.Output();
  DeviceSearchEntry entries[4]{};
  const auto start = Clock::now();
  EXPECT_EQ(SearchDevice(entries, 4, 300), 0);
  // No answer ever comes, so the search takes about its full 300 ms, with 5 ms to spare.
  EXPECT_GE(MsSince(start), 295);
  sim.Stop();
  const std::string text = sim.Output();
  EXPECT_NE(text.find("setting calls: search 1,"), std::string::npos) << text;
}
