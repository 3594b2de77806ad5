/*
 * Builds the model list from SettingModels.ini: each section named by one to four hex digits
 * becomes one VeltoModelInfo, with its numbers and flags read as integers and its name copied in.
 * LoadCatalogue reads and parses the file on every call and FindModel searches that fresh list, so
 * nothing is kept between calls.
 */
#include "SettingCatalogue.h"

#include <cstdlib>

#include "FileUtil.h"
#include "IniAccount.h"
#include "SettingClient.h"

namespace velto::setting {

namespace {

// A missing key or non-numeric text gives 0.
int Flag(const std::string& text, const std::string& section, const char* key) {
  auto v = velto::ini::GetValue(text, section, key);
  return v ? std::atoi(v->c_str()) : 0;
}

}  // namespace

std::vector<VeltoModelInfo> ParseCatalogue(const std::string& text) {
  std::vector<VeltoModelInfo> out;
  for (const std::string& section : velto::ini::Sections(text)) {
    // Example: "1A2F" is model 0x1A2F; "12345" and "Model" are skipped.
    if (section.empty() || section.size() > 4 ||
        section.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      continue;
    const auto id = static_cast<uint16_t>(std::strtoul(section.c_str(), nullptr, 16));
    // The first section with an id wins: "01a" and "1A" are both 0x1A, so the later one is
    // skipped.
    bool seen = false;
    for (const auto& m : out) seen = seen || m.ModelId == id;
    if (seen) continue;
    VeltoModelInfo info{};
    info.ModelId = id;
    info.PortCount = Flag(text, section, "PortCount");
    // The count is clamped to 0..16.
    if (info.PortCount < 0) info.PortCount = 0;
    if (info.PortCount > 16) info.PortCount = 16;
    info.HasDns = Flag(text, section, "HasDns") != 0;
    info.NoUdp = Flag(text, section, "NoUdp") != 0;
    info.HasFlowCtrl = Flag(text, section, "HasFlowCtrl") != 0;
    info.HasPackBytes = Flag(text, section, "HasPackBytes") != 0;
    info.HasProxy = Flag(text, section, "HasProxy") != 0;
    // The name always keeps a terminating zero, so a reader may take it as a C text.
    std::string name = velto::ini::GetValue(text, section, "Name").value_or("");
    // A longer name keeps its first sizeof ModelName minus one characters.
    if (name.size() >= sizeof info.ModelName) name.resize(sizeof info.ModelName - 1);
    SetFieldText(info.ModelName, name);
    out.push_back(info);
  }
  return out;
}

std::vector<VeltoModelInfo> LoadCatalogue() {
  const std::optional<std::string> text = ReadLibraryFile("SettingModels.ini");
  // A missing file gives an empty list.
  return text ? ParseCatalogue(*text) : std::vector<VeltoModelInfo>();
}

// The file is read again on each lookup; null when no section has the id.
std::optional<VeltoModelInfo> FindModel(uint16_t modelId) {
  for (const auto& m : LoadCatalogue())
    if (m.ModelId == modelId) return m;
  return std::nullopt;
}

}  // namespace velto::setting
