// The requesting side of the configuration protocol (SettingWire.h) inside the Setting library:
// sends one request to every target and waits for answers until the caller's time-out. Each call
// opens its own UDP socket, so calls from several threads never share state.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "SettingWire.h"

namespace velto::setting {

// The folder that holds libSetting.so, with its trailing slash.
std::string LibraryFolder();
// The text of a file of that folder (SettingModels.ini, setting.ini) by the stored-file reader;
// nullopt when it is absent or cannot be read, the latter named with its reason on standard error
// once per file and reason. Any thread.
std::optional<std::string> ReadLibraryFile(const std::string& name);

// Where the devices are asked: VELTO_SETTING_HOSTS, else [Targets] Hosts of setting.ini beside
// the library, else 127.0.0.1 on the default port. Read at every call, so an edited file counts
// at once.
std::vector<Target> CurrentTargets();

struct Answer {
  Header header;
  Bytes payload;  // what follows the header
};

// Sends the request (its sequence is chosen here) to every target and hands each matching answer
// (from a target's address and port, or from that port anywhere for a broadcast target; at most
// kMaxDatagram bytes; same op and sequence, and the same MAC text unless the request named none)
// to onAnswer until it returns false or the time-out passes. False when the request could not be
// sent at all.
bool Exchange(Header request, const Bytes& payload, int timeoutMs, const std::function<bool(const Answer&)>& onAnswer);

}  // namespace velto::setting
