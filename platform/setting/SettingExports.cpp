// The ten calls of libSetting.so on top of the protocol client and the model catalogue.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "Setting.h"
#include "SettingCatalogue.h"
#include "SettingClient.h"
#include "SettingWire.h"

// Gives each call C linkage and default visibility, so it is exported from libSetting.so under its
// plain name.
#define SETTING_EXPORT extern "C" __attribute__((visibility("default")))

using namespace velto::setting;

namespace {

// GetDeviceInfo uses this when its caller passes zero or less; the other calls hand their time-out
// to Exchange as given, where zero or less sends and waits for no answer.
constexpr int kDefaultInfoWaitMs = 300;

// A request for one device: the MAC must be in the MAC text form before it goes anywhere.
bool MakeRequest(SettingOp op, const char* mac, Header& out) {
  // Checked before any field is set, so a refused MAC leaves out untouched and nothing is sent.
  if (!velto::IsMacText(mac)) return false;
  out.op = op;
  out.mac.assign(mac, strnlen(mac, kMacTextSize));
  return true;
}

// Sends a request and takes the first answer; true when the device answered "done".
bool AskOne(Header request, const Bytes& payload, int timeoutMs, Answer* answer) {
  bool done = false;
  // Exchange's own result is not used: an unsent request and a silent device both leave done
  // false. Returning false stops at the first accepted answer, whether it is done or refused.
  Exchange(request, payload, timeoutMs, [&](const Answer& a) {
    done = a.header.result == 0;
    if (answer) *answer = a;
    return false;
  });
  return done;
}

bool ValidEntry(const DeviceSearchEntry& e) { return velto::IsMacText(e.Mac, sizeof e.Mac); }

// GetVeltoSetting and GetVeltoStatus: one network record and *count channel records of each kind;
// *count goes in as what the caller holds and comes back as what was filled, never more.
template <class Net, class Socket, class Com>
int ReadChannels(SettingOp op, const char* mac, void* net, void* sockets, void* coms, int* count, int timeoutMs) {
  Header request;
  if (net == nullptr || count == nullptr || *count < 0 || !MakeRequest(op, mac, request)) return 0;
  // With a positive count both arrays are needed; with zero, only the network record is read.
  if (*count > 0 && (sockets == nullptr || coms == nullptr)) return 0;
  // At most 16 channels are asked for, and DecodeChannels writes min(answer count, *count) records
  // of each kind: *count 20 asks for 16, and an answer with 4 leaves *count at 4.
  request.count = static_cast<uint8_t>(std::min(*count, kMaxChannels));
  Answer answer;
  if (!AskOne(request, {}, timeoutMs, &answer)) return 0;
  const int n =
      DecodeChannels(answer.payload.data(), answer.payload.size(), answer.header.count, static_cast<Net*>(net),
                     static_cast<Socket*>(sockets), static_cast<Com*>(coms), static_cast<size_t>(*count));
  // A payload shorter than its own count claims is refused, and *count keeps what was passed in.
  if (n < 0) return 0;
  *count = n;
  return 1;
}

}  // namespace

SETTING_EXPORT int SearchDevice(void* entries, int capacity, int timeoutMs) {
  if (entries == nullptr || capacity <= 0) return 0;
  auto* out = static_cast<DeviceSearchEntry*>(entries);
  int filled = 0;
  Header request;
  request.op = SettingOp::Search;
  Exchange(request, {}, timeoutMs, [&](const Answer& a) {
    // Refused or short answers are skipped and the wait goes on.
    if (a.header.result != 0 || a.payload.size() < sizeof(DeviceSearchEntry)) return true;
    DeviceSearchEntry e;
    std::memcpy(&e, a.payload.data(), sizeof e);
    if (!ValidEntry(e)) return true;
    // A device reached through two targets (a broadcast and its own address) counts once.
    for (int i = 0; i < filled; ++i)
      if (strncasecmp(out[i].Mac, e.Mac, sizeof e.Mac) == 0) return true;
    out[filled++] = e;
    // The wait ends as soon as the array is full; otherwise answers are gathered until the
    // time-out.
    return filled < capacity;
  });
  return filled;
}

SETTING_EXPORT int GetDeviceInfo(const char* mac, void* scratchEntry, int waitMs) {
  Header request;
  if (!MakeRequest(SettingOp::Info, mac, request)) return 0;
  Answer answer;
  if (!AskOne(request, {}, waitMs > 0 ? waitMs : kDefaultInfoWaitMs, &answer)) return 0;
  // The entry is copied only when the answer holds a whole one; a shorter payload still counts as
  // found.
  if (scratchEntry != nullptr && answer.payload.size() >= sizeof(DeviceSearchEntry))
    std::memcpy(scratchEntry, answer.payload.data(), sizeof(DeviceSearchEntry));
  return 1;
}

SETTING_EXPORT int GetVeltoModelInfo(int modelId, void* modelInfo) {
  if (modelInfo == nullptr) return 0;
  // Only the low 16 bits pick the model, so 0x10104 finds model 0104.
  auto model = FindModel(static_cast<uint16_t>(modelId & 0xFFFF));
  if (!model) return 0;
  std::memcpy(modelInfo, &*model, sizeof(VeltoModelInfo));
  return 1;
}

SETTING_EXPORT int GetAllModelID(uint16_t* ids, int capacity) {
  if (ids == nullptr || capacity <= 0) return 0;
  int n = 0;
  // Catalogue order with each id once; ids beyond capacity are dropped without notice.
  for (const auto& m : LoadCatalogue()) {
    if (n >= capacity) break;
    ids[n++] = m.ModelId;
  }
  return n;
}

SETTING_EXPORT int GetModelString(int modelId, char* text, int textLength) {
  if (text == nullptr || textLength <= 0) return 0;
  // Emptied first, so an unknown id leaves an empty string.
  text[0] = '\0';
  auto model = FindModel(static_cast<uint16_t>(modelId & 0xFFFF));
  if (!model) return 0;
  const std::string name = velto::FieldText(model->ModelName);
  // Cut to fit with room for the terminator: a 10-character name in a 6-byte buffer gives its
  // first 5 characters.
  const size_t n = std::min(name.size(), static_cast<size_t>(textLength - 1));
  std::memcpy(text, name.data(), n);
  text[n] = '\0';
  return 1;
}

SETTING_EXPORT int GetVeltoSetting(const char* mac, void* net, void* sockets, void* coms, int* count, int timeoutMs) {
  return ReadChannels<VeltoNetSetting, VeltoSocketSetting, VeltoComSetting>(SettingOp::GetSetting, mac, net, sockets,
                                                                            coms, count, timeoutMs);
}

SETTING_EXPORT int SetVeltoSetting(const char* mac, const void* net, const void* sockets, const void* coms, int count,
                                   int timeoutMs) {
  Header request;
  // Unlike the reads, a count above kMaxChannels is refused rather than capped.
  if (net == nullptr || count < 0 || count > kMaxChannels || !MakeRequest(SettingOp::SetSetting, mac, request))
    return 0;
  if (count > 0 && (sockets == nullptr || coms == nullptr)) return 0;
  request.count = static_cast<uint8_t>(count);
  const Bytes payload =
      EncodeChannels(*static_cast<const VeltoNetSetting*>(net), static_cast<const VeltoSocketSetting*>(sockets),
                     static_cast<const VeltoComSetting*>(coms), static_cast<size_t>(count));
  return AskOne(request, payload, timeoutMs, nullptr) ? 1 : 0;
}

SETTING_EXPORT int GetVeltoStatus(const char* mac, void* net, void* sockets, void* coms, int* count, int timeoutMs) {
  return ReadChannels<VeltoNetStatus, VeltoSocketStatus, VeltoComStatus>(SettingOp::GetStatus, mac, net, sockets, coms,
                                                                         count, timeoutMs);
}

SETTING_EXPORT int Reset(const char* mac, int timeoutMs) {
  Header request;
  if (!MakeRequest(SettingOp::Reset, mac, request)) return 0;
  return AskOne(request, {}, timeoutMs, nullptr) ? 1 : 0;
}

SETTING_EXPORT int SetWebPassword(const char* mac, const char* password, int timeoutMs) {
  Header request;
  if (password == nullptr || !MakeRequest(SettingOp::SetWebPassword, mac, request)) return 0;
  // strnlen stops at 64, so n == 64 means 64 or more characters; at most 63 characters plus the
  // terminator go out.
  const size_t n = strnlen(password, kMaxPasswordBytes);
  if (n >= kMaxPasswordBytes) return 0;  // too long for the device: refused, not cut
  Bytes payload(password, password + n);
  payload.push_back(0);
  return AskOne(request, payload, timeoutMs, nullptr) ? 1 : 0;
}
