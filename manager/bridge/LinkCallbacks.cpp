#include "LinkCallbacks.h"

#include "BridgeOps.h"
#include "DeviceInfoAsks.h"
#include "DeviceList.h"
#include "StaticOrder.h"
#include "VeltoMonitor.h"
#include "VirtualComManager.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

std::unordered_map<int, CPortRecord*> g_linkRecordMap QUINTARO_STATIC_ORDER(2);

namespace {

// The device list, null while there is no main view (the callbacks then do nothing).
IDeviceList* ActiveList() { return DeviceList(); }

std::string DottedIp(int address) {
  const auto a = static_cast<DWORD>(address);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", (a >> 24) & 0xFF, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  return text;
}

// Links whose identification named channel 0, told once each: a device that says it again and
// again must not fill the log. Never destroyed: a link may close while the process ends.
std::unordered_set<int>& ChannelZeroTold() {
  static auto* told = new std::unordered_set<int>;
  return *told;
}

// Set once the full list has been reported; cleared when a new row fits again.
bool g_listFullReported = false;

// A new device channel finds room in the list; false when it is full (the link is then closed).
bool RoomForNewRow(IDeviceList* list, int id, const char* mac, unsigned channel) {
  DeviceRowSnapshot known;
  if (list->LookupRow(MakePortKey(mac, channel), known)) return true;
  if (list->VirtualComsInListOrder().size() < kMaxDeviceRows) {
    g_listFullReported = false;
    return true;
  }
  if (!g_listFullReported) PostBridgeLog(kDeviceListFullLog);
  g_listFullReported = true;
  Links().CloseConnect(id);
  return false;
}

// The link leaves its row and port. The row forgets the link only while no other link names it: a
// late close of a link that its row no longer names (another link of the same channel has bound
// the row since) must not mark the live row disconnected.
void UnbindLink(IDeviceList* list, std::unordered_map<int, CPortRecord*>::iterator it) {
  const int id = it->first;
  CPortRecord* row = it->second;
  g_linkRecordMap.erase(it);
  const bool namedByAnother = std::any_of(g_linkRecordMap.begin(), g_linkRecordMap.end(),
                                          [row](const auto& entry) { return entry.second == row; });
  RemoveLinkFromVirtualCom(list->GetVirtualCom(row), id);
  if (namedByAnother) return;
  list->SetLinkId(row, 0);
  list->SetConnected(row, 0);
  list->RowChanged(row);
  UpdateMonitorLink(MakePortKey(list->GetMac(row), list->GetDeviceCom(row)), 0, nullptr);
}

// The answer of the device's configuration service, on the window thread. The link may have
// closed, or named another device, since it was asked about: then its answer marks nothing.
void OnDeviceInfoAnswer(int id, const std::string& mac, bool configurable) {
  IDeviceList* list = ActiveList();
  if (list == nullptr) return;
  auto it = g_linkRecordMap.find(id);
  if (it == g_linkRecordMap.end() || list->GetMac(it->second) != mac) return;
  list->SetConfigurable(it->second, configurable ? 1 : 0);
  list->RowChanged(it->second);
}

}  // namespace

void OnLinkConnected(int id) {
  IDeviceList* list = ActiveList();
  if (list == nullptr) return;
  char mac[20];
  LinkMacText(id, mac);
  const auto channel = static_cast<unsigned>(Links().GetCOM(id));
  // A device may say who it is again at any time. The same device channel changes nothing, so a
  // flood of identifications costs one look-up each; another one takes the link off its old row
  // and port first.
  if (auto bound = g_linkRecordMap.find(id); bound != g_linkRecordMap.end()) {
    if (list->GetDeviceCom(bound->second) == channel && list->GetMac(bound->second) == mac) return;
    UnbindLink(list, bound);
  }
  // Channel 0 is no device channel: a row for it would be saved as a [COM Map] line that the next
  // start refuses.
  if (channel == 0) {
    if (ChannelZeroTold().insert(id).second) PostBridgeLog(ChannelZeroLog(mac));
    return;
  }
  if (!RoomForNewRow(list, id, mac, channel)) return;
  CPortRecord* row = list->FindOrAddRecord(mac, channel);
  if (row == nullptr) return;

  g_linkRecordMap[id] = row;
  list->SetLinkId(row, id);
  list->SetConnected(row, 1);
  list->SetModel(row, static_cast<short>(Links().GetModel(id)));
  const std::string ip = DottedIp(Links().GetPeerIP(id));
  list->SetPeerAddress(row, ip.c_str());
  list->SetPeerPort(row, Links().GetPeerPort(id));
  // The configuration service may take its whole wait to answer, or never: asked on a worker,
  // its answer sets the mark later.
  AskDeviceInfo(id, mac, OnDeviceInfoAnswer);
  list->RowChanged(row);

  AddLinkToVirtualCom(list->GetVirtualCom(row), id);
  UpdateMonitorLink(MakePortKey(mac, channel), static_cast<unsigned>(id), ip.c_str());
}

std::string ChannelZeroLog(const std::string& mac) {
  return "The identification of device " + mac + " names channel 0, which is no channel; it is not mapped.";
}

void OnLinkData(int id, int /*channel*/, const BYTE* data, int length) {
  IDeviceList* list = ActiveList();
  if (list == nullptr || data == nullptr || length <= 0) return;
  auto it = g_linkRecordMap.find(id);
  if (it != g_linkRecordMap.end()) {
    list->SetReceiving(it->second, 1);
    DWORD n = static_cast<DWORD>(length);
    WriteVirtualCom(list->GetVirtualCom(it->second), data, &n, id);
  }
  // The link's row key is worked out only while a monitor may record it.
  if (g_bMonitoring.load(std::memory_order_relaxed) == 0) return;
  char mac[20];
  LinkMacText(id, mac);
  const auto deviceChannel = static_cast<unsigned>(Links().GetCOM(id));
  RecordReceivedData(MakePortKey(mac, deviceChannel), static_cast<unsigned>(id), data, static_cast<DWORD>(length));
}

void OnLinkClosed(int id) {
  ChannelZeroTold().erase(id);
  IDeviceList* list = ActiveList();
  if (list == nullptr) return;
  auto it = g_linkRecordMap.find(id);
  if (it == g_linkRecordMap.end()) return;
  ForgetDeviceInfo(id);
  UnbindLink(list, it);
}

void OnLinkError(int id, int /*error*/) { Links().CloseConnect(id); }
