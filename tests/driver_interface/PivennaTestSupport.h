// What the Pivenna tests share: a temp system root per test (the driver host started in it is
// stopped with it), a temp program folder holding the install probe, libPivenna.so and a driver
// package, and seeding of real serial ports and of the port database. Test thread only.
#pragma once

#include <string>
#include <vector>

#include "TempSystemRoot.h"
#include "WinTypes.h"

namespace pivenna_test {

// A fresh VELTO_ROOT for one test; the destructor stops a driver host running in it and removes it.
class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;
  const std::string& Path() const { return m_root.Path(); }
  std::string File(const std::string& relative) const { return m_root.File(relative); }

 private:
  velto_test::TempSystemRoot m_root;
};

// Stops the driver host of the current VELTO_ROOT (bounded wait); true when none runs afterwards.
bool StopDriverHost();
// The pid of the running driver host of the current VELTO_ROOT, or -1.
long DriverHostPid();

// A temp program folder: the install probe, libPivenna.so, "install.exe", "serial3.vxd", "reg"
// and the folders win2000, winxp, win2003 of the built package.
class ProgramFolder {
 public:
  ProgramFolder();
  ~ProgramFolder();
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;
  const std::string& Path() const { return m_path; }
  void Remove(const std::string& relative) const;
  void Write(const std::string& relative, const std::string& text) const;
  // Runs the probe ("install" or "uninstall") in the current VELTO_ROOT; the printed result, or
  // -1000 when it did not run or printed none.
  int Run(const std::string& command) const;

 private:
  std::string m_path;
};

std::string BinDir();
std::string ReadFile(const std::string& path);

// A real serial port: claimed in the database, a Ports device "Communications Port (COMn)"
// with PortName, and its SERIALCOMM value "\Device\Serial<n-1>".
void SeedRealPort(int n);
// A Ports device with the given friendly name and PortName (no claim, no SERIALCOMM value).
void SeedPortsDevice(const std::string& instanceId, const std::string& friendlyName, const std::string& portName,
                     bool present);
void SetSerialComm(const std::string& valueName, const std::string& data);
// The data of a SERIALCOMM value; empty when missing.
std::string SerialCommData(const std::string& valueName);
bool ComDbClaimed(int n);
void ClaimComDb(int n);
// Friendly names of every Ports device, in store order.
std::vector<std::string> PortsFriendlyNames();
// "PortName" of the hardware key of the Ports device whose friendly name ends in "(COMn)"; empty
// when there is none.
std::string PortNameOfDevice(int n);
std::string PortsProfileEntry(int n);
bool DosNameExists(int n);

}  // namespace pivenna_test
