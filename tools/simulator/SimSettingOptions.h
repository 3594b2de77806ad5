// The command-line side of the simulator's configuration service: its options, and the service
// set up for the devices that velto-sim plays.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "SimDevice.h"
#include "SimSettingService.h"

namespace velto::sim {

struct SettingOptions {
  int devices = 1;
  int settingPort = -1;  // -1: the protocol's default port
  bool muted = false;
};

// Takes the option at argv[i] (and its value) when it is one of --devices, --setting-port,
// --mute-setting; 1 taken, 0 not one of them, -1 a bad value (a message went to stderr).
int TakeSettingOption(int argc, char** argv, int& i, SettingOptions& options);
const char* SettingOptionsUsage();

// Starts the configuration service on 127.0.0.1 for every device (null with a message on stderr
// when the port cannot be bound). The devices must outlive the service.
std::unique_ptr<SimSettingService> StartSettingService(const SettingOptions& options,
                                                       const std::vector<std::unique_ptr<SimDevice>>& devices);

}  // namespace velto::sim
