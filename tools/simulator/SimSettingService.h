// The configuration service of simulated device servers: answers the Setting library's UDP
// protocol (SettingWire.h) on one port for every device it plays. Each device keeps its settings,
// so a write can be read back, and reports the state of its serial channels' links as status.
// One thread of its own (plain POSIX sockets); every public operation may be called from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VeltoRecords.h"

namespace velto::sim {

// What the service needs to know about one channel's link when it builds a status answer.
struct ChannelLinkState {
  bool connected = false;
  std::string peerAddr;
  uint16_t peerPort = 0;
};

struct SimSettingDevice {
  std::string mac;  // MAC text, "00.11.22.33.44.55"
  uint16_t model = 0;
  int channels = 1;
  std::string addr = "127.0.0.1";
  // Client mode: the PC's address and port as the channels' peer; server mode: the first port.
  bool serverMode = false;
  std::string peerHost = "127.0.0.1";
  uint16_t port = 8000;
  // Asked on the service thread for every channel (1-based) of a status answer; null: never linked.
  std::function<ChannelLinkState(int channel)> linkState;
};

struct SimSettingCounts {
  int search = 0, info = 0, getSetting = 0, setSetting = 0, getStatus = 0, reset = 0, webPassword = 0;
  int Total() const { return search + info + getSetting + setSetting + getStatus + reset + webPassword; }
};

class SimSettingService {
 public:
  // Port 0: an ephemeral port (see Port()).
  SimSettingService(std::string host, uint16_t port);
  ~SimSettingService();
  SimSettingService(const SimSettingService&) = delete;
  SimSettingService& operator=(const SimSettingService&) = delete;

  // Before Start, or at any time.
  void AddDevice(const SimSettingDevice& device);
  bool Start();
  void Stop();
  uint16_t Port() const { return m_port; }
  std::string LastError() const;

  // Muted: requests are counted but never answered (the callers time out).
  void SetMuted(bool muted) { m_muted = muted; }

  SimSettingCounts Counts() const;
  // One line per kind of call, for the end of a run.
  std::string DescribeCounts() const;

  // The stored settings of a device (false when the MAC is unknown).
  bool GetSettings(const std::string& mac, VeltoNetSetting& net, std::vector<VeltoSocketSetting>& sockets,
                   std::vector<VeltoComSetting>& coms) const;
  void PutSettings(const std::string& mac, const VeltoNetSetting& net, const std::vector<VeltoSocketSetting>& sockets,
                   const std::vector<VeltoComSetting>& coms);
  std::string WebPassword(const std::string& mac) const;
  int ResetCount(const std::string& mac) const;

 private:
  struct State {
    SimSettingDevice device;
    VeltoNetSetting net{};
    std::vector<VeltoSocketSetting> sockets;
    std::vector<VeltoComSetting> coms;
    std::string webPassword;
    int resets = 0;
  };
  void Run();
  void Answer(const uint8_t* data, size_t length, const void* from, unsigned fromLength);
  State* Find(const std::string& mac);
  const State* Find(const std::string& mac) const;

  std::string m_host;
  uint16_t m_port;
  int m_fd = -1;
  int m_wake[2] = {-1, -1};
  std::thread m_thread;
  std::atomic<bool> m_muted{false};

  mutable std::mutex m_mutex;  // guards everything below
  std::vector<State> m_devices;
  SimSettingCounts m_counts;
  std::string m_lastError;
};

// "00.11.22.33.44.55" plus n in the last bytes (carrying into the ones before).
std::string MacTextPlus(const std::array<uint8_t, 6>& mac, unsigned n);

}  // namespace velto::sim
