// The manager's side of the device links: the four callbacks that Ombrelis calls (registered at
// start with SetCallback in the order connected, closed, error, none, data, none) and the link map
// from link id to device-list row. They reach the rows through the registered device list only.
// Every function here runs on the window thread (the thread that loaded Ombrelis).
#pragma once

#include "WinTypes.h"

#include <cstddef>
#include <string>
#include <unordered_map>

class CPortRecord;

// A device identified itself: bind the link to its row, fill the row, attach it to the port. An
// identification that repeats the link's MAC and channel changes nothing; one with another MAC or
// channel takes the link off its old row and port first. Whether the device answers its
// configuration service is asked on a worker (DeviceInfoAsks.h): the row's Configurable mark
// follows when the answer comes, and the callback never waits for it.
// A device channel that has no row yet while the list holds kMaxDeviceRows rows is refused: its
// link is closed, and the log pane says so once each time the list fills up (anyone who can reach
// the listening port can make up identities; each would add a row and grow the saved files).
// An identification that names channel 0 (no device channel: [COM Map] keys take 1 to 255) makes
// no row, so none is saved; the link stays open without a row, and the log says so once for it
// (ChannelZeroLog). An identification that moves a bound link to channel 0 takes it off its row.
void OnLinkConnected(int id);
std::string ChannelZeroLog(const std::string& mac);
constexpr const char* kDeviceListFullLog =
    "The device list is full (1024 rows); devices that are not in it are refused.";
// The link is gone: unbind its row (only when the row is still bound to this very link).
void OnLinkClosed(int id);
// Any link error: close the link; its closed callback follows.
void OnLinkError(int id, int error);
// Channel data from the device: Receive mark, write to the row's virtual COM port, monitor.
void OnLinkData(int id, int channel, const BYTE* data, int length);

// Link id -> row. Plain pointers; the rows belong to the device list. Window thread only.
extern std::unordered_map<int, CPortRecord*> g_linkRecordMap;
