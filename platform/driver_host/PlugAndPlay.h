// What Windows Plug and Play and the port class installer do when the driver plugs in a port,
// done by the driver host on the system state under the root: the Ports device of the index
// (kept across host restarts, so it keeps its COM number), the COM-port database claim,
// SERIALCOMM, the DOS device name and the [Ports] entry. Also what a reboot does to that state
// when the host starts. Driver host thread only; every call reads the state afresh, since the
// library renumbers and removes ports behind the host's back.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "WinTypes.h"

namespace velto::driverhost {

constexpr const char* kPortDescription = "Tervosk Virtual Serial Port";
constexpr const char* kPortManufacturer = "Lorvatek";

// "TERVOSK\VIRTUALCOM\0003" for index 3.
std::string PortInstanceId(std::uint32_t index);

// As after a reboot: the volatile registry part is made anew (SERIALCOMM, device presence; a
// hardware.reg that is damaged or cannot be read is kept aside first) and the DOS names of the
// driver's ports, which pointed at ptys of an earlier host, are removed.
void ResetAfterBoot();

// Publishes a plugged-in index whose application side is slavePath. An index with a device
// keeps that device's COM number; a new one takes the first free number of the COM-port
// database. 0 or a Windows error code.
DWORD PublishPort(std::uint32_t index, const std::string& slavePath);

// The port indexes that SERIALCOMM publishes now ("\Device\VirSerial%03d" values) into *out;
// false when the registry could not be read (*out is then not to be trusted). A missing
// SERIALCOMM key is read as no index.
bool PublishedIndexes(std::set<std::uint32_t>* out);
// True only when the device store was read and holds no device of the index.
bool PortDeviceGone(std::uint32_t index);
// Takes away what is left of a removed port: its DOS name when it still points at slavePath.
void WithdrawPort(std::uint32_t index, const std::string& slavePath);

// The COM number (from "COMn" data) of an index's SERIALCOMM value; 0 when there is none.
int ComNumberOfIndex(std::uint32_t index);

// The target of the DOS name "COMn" (empty when none).
std::string DosTargetOf(unsigned long comNum);

// True only when the device store was read and holds no present device with the driver's
// interface: the driver was uninstalled (its bus device removed) while this host runs on, as it
// does until the restart that the uninstallation asks for. The driver file stays behind, so this,
// not the file, tells. Read afresh on each call: an installation made meanwhile counts at once.
bool DriverUninstalled();

// GetVersion's high bit.
bool IsWin9xSystem();
// Windows 9x ports are the port keys that the library writes itself; the index k of the key
// whose "PORTNAME" is COMn, or -1.
int LegacyKeyIndexOf(unsigned long comNum);
// Points the DOS name COMn at slavePath (the 9x port class does no more than that here).
DWORD PublishLegacyPort(unsigned long comNum, const std::string& slavePath);

}  // namespace velto::driverhost
