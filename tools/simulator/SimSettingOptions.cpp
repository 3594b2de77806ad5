/*
 * Reads velto-sim's configuration-service options and starts that service for the simulated
 * devices. TakeSettingOption is called by the option loop for each argument and advances i past
 * any value it uses. StartSettingService then turns each device's configuration into a service
 * entry, binds the UDP socket and starts answering. Each entry's link-state callback keeps a raw
 * pointer to its device.
 */
#include "SimSettingOptions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Setting.h"
#include "SimNumbers.h"

namespace velto::sim {

int TakeSettingOption(int argc, char** argv, int& i, SettingOptions& options) {
  const std::string a = argv[i];
  // Prints a message and gives false when the option is the last argument. Otherwise it moves i
  // onto the value and parses it with the given bounds.
  auto number = [&](long long low, long long high, long long& out) {
    if (i + 1 >= argc) return std::fprintf(stderr, "velto-sim: %s needs a value\n", a.c_str()), false;
    return ParseNumberOption(a.c_str(), argv[++i], low, high, &out);
  };
  long long v = 0;
  if (a == "--devices") {
    if (!number(1, 64, v)) return -1;
    options.devices = static_cast<int>(v);
    return 1;
  }
  if (a == "--setting-port") {
    if (!number(0, 65535, v)) return -1;
    options.settingPort = static_cast<int>(v);
    return 1;
  }
  if (a == "--mute-setting") {
    options.muted = true;
    return 1;
  }
  return 0;
}

const char* SettingOptionsUsage() {
  return "  --devices K            play K device servers, MACs counting up from --mac (default 1)\n"
         "  --setting-port N       answer the configuration protocol on UDP 127.0.0.1:N\n"
         "                         (default 20010; 0 = ephemeral)\n"
         "  --mute-setting         take configuration requests but never answer them\n";
}

std::unique_ptr<SimSettingService> StartSettingService(const SettingOptions& options,
                                                       const std::vector<std::unique_ptr<SimDevice>>& devices) {
  // A negative settingPort, which is the default -1, selects the protocol's default port. 0 is
  // passed through so that the bind picks an ephemeral port.
  const uint16_t port = static_cast<uint16_t>(options.settingPort < 0 ? SETTING_DEFAULT_PORT : options.settingPort);
  auto service = std::make_unique<SimSettingService>("127.0.0.1", port);
  for (const auto& device : devices) {
    const SimConfig& c = device->Config();
    SimSettingDevice d;
    d.mac = MacTextPlus(c.mac, 0);
    d.model = c.model;
    int channels = 0;
    // The channel count reported is the highest channel number the device uses, not how many
    // channels it lists. Channels 1 and 3 give 3.
    for (uint8_t ch : c.channels) channels = ch > channels ? ch : channels;
    d.channels = channels;
    d.serverMode = c.mode == SimMode::Server;
    d.peerHost = c.host;
    // A server-mode device reports the listening port of its first channel. A client reports the
    // port it connects to. channels.front() requires a non-empty channel list.
    d.port = d.serverMode ? device->ListenPort(c.channels.front()) : c.port;
    SimDevice* dev = device.get();
    // Called from the service thread while it answers a status request. It asks the device's link
    // for the given channel, numbered from 1, and reports a peer only while that link is
    // connected.
    d.linkState = [dev](int channel) {
      ChannelLinkState s;
      auto link = dev->Link(static_cast<uint8_t>(channel));
      if (link && link->Connected()) {
        s.connected = true;
        s.peerAddr = link->PeerAddr();
        s.peerPort = link->PeerPort();
      }
      return s;
    };
    service->AddDevice(d);
  }
  service->SetMuted(options.muted);
  if (!service->Start()) {
    std::fprintf(stderr, "velto-sim: %s\n", service->LastError().c_str());
    return nullptr;
  }
  return service;
}

}  // namespace velto::sim
