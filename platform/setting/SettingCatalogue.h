// The model catalogue of the Setting library: the file SettingModels.ini beside the library, one
// section per model id ("[0104]", four hexadecimal digits) with Name, PortCount and the flags
// HasDns, HasFlowCtrl, HasPackBytes, HasProxy, NoUdp. Read at every call (it is small). Any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "VeltoRecords.h"

namespace velto::setting {

// The models of a catalogue text in file order; sections whose name is not a 16-bit hex number
// are skipped, as are repeated ids after the first.
std::vector<VeltoModelInfo> ParseCatalogue(const std::string& text);

// The catalogue beside the library (empty when the file is missing).
std::vector<VeltoModelInfo> LoadCatalogue();
std::optional<VeltoModelInfo> FindModel(uint16_t modelId);

}  // namespace velto::setting
