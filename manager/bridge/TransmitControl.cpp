/*
 * Start Transmitting turns off in-place editing, makes a port object for each virtual COM the list
 * uses and for the map-all COM. It then either runs the start sequence at once or has the driver
 * create the ports and polls on the wait timer until they are ready. The start sequence starts the
 * readers, listens, dials the [Server] entries and arms the other three timers. Stop undoes it and
 * kills all four timers. Both paths leave the list editable again.
 */
#include "TransmitControl.h"

#include "BridgeOps.h"
#include "DeviceList.h"
#include "LinkCallbacks.h"
#include "ListenPort.h"
#include "VirtualComManager.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// The redial period; QUINTARO_RECONNECT_MS (read once) shortens it for end-to-end tests.
UINT ReconnectPeriod() {
  // Computed on the first call only: an unset, non-numeric, zero or negative value gives
  // kReconnectPeriod, so "250" redials every 250 ms while "abc" or "-5" keeps 30000.
  static const UINT period = [] {
    const char* env = std::getenv("QUINTARO_RECONNECT_MS");
    const long v = env ? std::atol(env) : 0;
    return v > 0 ? static_cast<UINT>(v) : kReconnectPeriod;
  }();
  return period;
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

IDeviceList* View() { return DeviceList(); }

void ResetListAfterTransmit(IDeviceList* list) {
  if (list == nullptr) return;
  list->ClearActivityIcons();
  list->SetInPlaceEditing(true);
  list->Repopulate();
}

// "ip:port" with a port 1..65535; false for anything else (an entry such as ":" or "1.2.3.4:0").
bool ParseServerEntry(const std::string& entry, std::string& ip, int& port) {
  const auto colon = entry.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  ip = entry.substr(0, colon);
  const std::string digits = entry.substr(colon + 1);
  // Only the first colon splits the entry, so any later colon lands in the digits and fails; five
  // digits at most keeps atoi in range, and "70000" passes this check but fails the range test.
  if (digits.empty() || digits.size() > 5) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  port = std::atoi(digits.c_str());
  return port >= 1 && port <= 65535;
}

}  // namespace

CTransmitControl::~CTransmitControl() { ForgetBridgeLogger(this); }

void CTransmitControl::OnStartTransmit() {
  IDeviceList* list = View();
  if (list == nullptr) return;
  // Set before anything can fail: OnStopTransmit returns early while it is 0, so a stop asked for
  // during the wait rounds still kills the wait timer.
  m_bTransmitting = 1;
  // The driver watch asks for Stop Transmitting when it finds the driver uninstalled.
  SetBridgeLogger([this](const std::string& line) { m_host.AddLogString(line); }, this, [this] { OnStopTransmit(); });

  list->SetInPlaceEditing(false);
  list->UpdateVirtualComColumn();
  list->Repopulate();
  m_host.AddLogString("Creating virtual serial port ......");

  for (int com : list->VirtualComsInListOrder()) CreateVirtualComManager(com);
  // Every row takes the map-all number, also rows that connect after the start: without a port
  // object for it an empty list would leave all of them unbridged until the next start.
  if (const int one = m_host.MapAllComNumber(); one > 0) CreateVirtualComManager(one);

  if (AreVirtualComPortsReady()) {
    RunStartSequence();
    return;
  }
  if (!CreateVirtualComPorts()) {
    // GetLastFailureText is optional in the driver table; a null pointer or an empty text gives
    // the generic reason.
    const char* why = Driver().GetLastFailureText ? Driver().GetLastFailureText() : nullptr;
    AbandonStart(why && *why ? why : "The driver could not create the virtual serial ports.");
    return;
  }
  m_nWaitRounds = 0;
  m_nWaitTimer = m_host.SetTimer(2000, kWaitPeriod);
}

void CTransmitControl::RunStartSequence() {
  SleepMs(500);
  StartVirtualComThreads();
  // StartListen answers 0 on failure; the port is then probed for a reason and the readers are
  // stopped again. No timer is armed yet, so none needs killing.
  if (Links().StartListen(nullptr, m_host.LocalPort()) == 0) {
    if (const std::string reason = ListenFailureReason(m_host.LocalPort()); !reason.empty())
      m_host.AddLogString(reason);
    m_host.AddLogString("Failed to start transmitting!");
    SleepMs(200);
    StopVirtualComThreads();
    m_bTransmitting = 0;
    ResetListAfterTransmit(View());
    return;
  }
  ConnectServerDevices();
  m_nReconnectTimer = m_host.SetTimer(1000, ReconnectPeriod());
  m_nClearMarksTimer = m_host.SetTimer(3000, kClearMarksPeriod);
  m_nRedrawTimer = m_host.SetTimer(4000, kRedrawPeriod);
  m_host.AddLogString("start transmitting successfully!");
}

void CTransmitControl::AbandonStart(const std::string& why) {
  m_host.AddLogString(why);
  m_host.AddLogString("Failed to start transmitting!");
  m_bTransmitting = 0;
  ResetListAfterTransmit(View());
  m_host.ShowError(why);
}

void CTransmitControl::OnWaitTick() {
  ++m_nWaitRounds;
  // Killed on every tick and armed again at the end, so the wait goes on without a round limit
  // until the ports are ready or Stop kills it.
  m_host.KillTimer(m_nWaitTimer);
  const int required = CountRequiredVirtualComPorts();
  const int present = CountVirtualComPorts();
  if (present >= required) {
    if (!AreVirtualComPortsReady()) RenumberVirtualComPorts();
    if (AreVirtualComPortsReady()) {
      RunStartSequence();
      return;
    }
    // When enough ports exist but are still not ready, rounds 3, 28, 53 and so on recreate them
    // all, about every 75 s at kWaitPeriod.
    if (m_nWaitRounds % 25u == 3u) Driver().ReCreateAllExistingCom();
  }
  Driver().PnPRefresh();
  m_nWaitTimer = m_host.SetTimer(2000, kWaitPeriod);
}

void CTransmitControl::OnStopTransmit() {
  if (!m_bTransmitting) return;
  Links().StopListen();
  IDeviceList* list = View();
  Links().CloseAllConnect();
  StopVirtualComThreads();
  m_bTransmitting = 0;
  m_host.KillTimer(m_nWaitTimer);
  m_host.KillTimer(m_nReconnectTimer);
  m_host.KillTimer(m_nClearMarksTimer);
  m_host.KillTimer(m_nRedrawTimer);
  m_host.AddLogString("Stop transmitting successfully!");
  ResetListAfterTransmit(list);
}

void CTransmitControl::ConnectServerDevices() {
  for (const std::string& entry : m_host.ServerList()) {
    std::string ip;
    int port = 0;
    if (!ParseServerEntry(entry, ip, port)) continue;
    Links().OpenConnect(ip.c_str(), port, nullptr, 0);
  }
}

bool CTransmitControl::OnTimer(UINT id) {
  // A member whose SetTimer failed holds 0 and would otherwise match this id, so 0 is refused
  // first.
  if (id == 0) return false;
  if (id == m_nReconnectTimer) {
    ConnectServerDevices();
    return true;
  }
  if (id == m_nWaitTimer) {
    OnWaitTick();
    return true;
  }
  if (id == m_nClearMarksTimer) {
    IDeviceList* list = View();
    if (list != nullptr && m_host.ShowSendReceiveIcon()) list->ClearActivityIcons();
    return true;
  }
  if (id == m_nRedrawTimer) {
    IDeviceList* list = View();
    if (list != nullptr && m_host.ShowSendReceiveIcon()) list->RedrawChanged();
    return true;
  }
  return false;
}
