// The device list as the bridge sees it: the rows of the main view and the operations that the
// link callbacks, the port objects, the monitors and Start/Stop Transmitting perform on them.
// The main view implements it and registers itself with SetDeviceList() when it is created.
//
// Threads: everything runs on the window thread except MarkSendingByKey(), which reader threads
// call while the window thread may add or free rows; the view makes that one lookup-and-mark safe
// with its own lock (innermost: never held while calling the driver or the link library).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class CPortRecord;

// The most rows the device list holds, whoever adds them: a device that identifies itself, or the
// [COM Map] rows of config.ini and of an import (each row is also a port object and a line of every
// save).
constexpr std::size_t kMaxDeviceRows = 1024;

// What a new monitor copies from its device channel's row.
struct DeviceRowSnapshot {
  std::string ip;           // the IP column's text
  unsigned virtualCom = 0;  // 0 = none
  unsigned linkId = 0;
  int monitored = 0;  // the Monitor check
};

class IDeviceList {
 public:
  virtual ~IDeviceList() = default;

  // Rows (window thread). A row pointer is opaque to the bridge: it is only handed back here.
  virtual CPortRecord* FindOrAddRecord(const char* mac, unsigned channel) = 0;
  virtual void SetLinkId(CPortRecord* row, int id) = 0;
  virtual void SetConnected(CPortRecord* row, int connected) = 0;
  virtual void SetModel(CPortRecord* row, short model) = 0;
  virtual void SetPeerAddress(CPortRecord* row, const char* dotted) = 0;
  virtual void SetPeerPort(CPortRecord* row, int port) = 0;
  virtual void SetConfigurable(CPortRecord* row, int configurable) = 0;
  virtual void SetReceiving(CPortRecord* row, int on) = 0;
  virtual int GetVirtualCom(CPortRecord* row) = 0;  // 0 = none
  virtual unsigned GetDeviceCom(CPortRecord* row) = 0;
  virtual std::string GetMac(CPortRecord* row) = 0;
  // The row's cells changed (link up or closed, identity moved, configurable answer): the list
  // shows them without waiting for anything else to repaint it. Every change of a row outside a
  // user action ends with this call; the Send and Receive marks are the periodic repaint's.
  virtual void RowChanged(CPortRecord* row) = 0;

  // Start and Stop Transmitting (window thread).
  virtual void SetInPlaceEditing(bool allowed) = 0;
  // Every row's virtual COM number from the current mapping (map-all number or [COM Map]).
  virtual void UpdateVirtualComColumn() = 0;
  // Rebuilds the displayed rows from the records (sorted, selection kept).
  virtual void Repopulate() = 0;
  // The virtual COM number of every row, in list order.
  virtual std::vector<int> VirtualComsInListOrder() = 0;
  // Send and Receive marks of every row off.
  virtual void ClearActivityIcons() = 0;
  // Repaint without rebuilding the rows.
  virtual void Redraw() = 0;
  // The periodic repaint: a list that knows nothing it shows changed since its last one may skip it.
  virtual void RedrawChanged() { Redraw(); }

  // Any thread: sets the Send mark of the row of this PortKey when there is one.
  virtual void MarkSendingByKey(const std::string& portKey) = 0;
  // Window thread: the row of this PortKey, false when there is none.
  virtual bool LookupRow(const std::string& portKey, DeviceRowSnapshot& out) = 0;
};

// The registered device list, null while there is no view.
IDeviceList* DeviceList();
void SetDeviceList(IDeviceList* list);
