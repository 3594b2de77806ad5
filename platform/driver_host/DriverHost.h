// The driver proper: the table of plugged-in ports and the answer to every control request.
// Sockets are HostServer's; this class sees a request's bytes and produces its reply, never
// waiting (a read returns what the stream holds, a write what the pty accepts).
// Driver host thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "VirtualPort.h"
#include "WinTypes.h"

namespace velto::driverhost {

// What a control request is about: how the host answers it.
enum class RequestKind { Unknown, Data, Event, Settings, Stream, PortInfo };

// The descriptor that came with a request: the port's once a registration takes it, closed
// otherwise.
struct EventGuard {
  int fd;
  ~EventGuard();
  int Take() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

struct Reply {
  DWORD error = 0;
  DWORD information = 0;
  std::vector<std::uint8_t> payload;
  // Descriptors that travel with the reply (the host's copies are closed once sent); -1 for none.
  int passFd = -1;
  int passFd2 = -1;
  int passFd3 = -1;
};

class DriverHost {
 public:
  DriverHost();
  ~DriverHost();

  // client: the connection the request came on (never 0); event registrations belong to it.
  // eventFd: the descriptor that came with the request (this call takes it over), or -1.
  Reply Handle(std::uint64_t client, DWORD code, const std::uint8_t* in, std::uint32_t inSize, std::uint32_t outSize,
               int eventFd);
  // The client's connection closed: its registrations go.
  void DropClient(std::uint64_t client);

  // Ports and what the server loop does with them.
  const std::map<std::uint32_t, std::unique_ptr<VirtualPort>>& Ports() const { return m_ports; }
  // The master of a port has data (or a settings change): take it in, signal its event.
  void OnMasterReadable(VirtualPort& port);
  // A port's stream socket can take more of the output stream, or brought bytes for the
  // application.
  void OnStreamReady(VirtualPort& port, bool writable, bool readable);
  // The pty can take more of the bytes waiting for the application.
  void OnMasterWritable(VirtualPort& port);
  // The stream's client said something over its lease, or let go of it.
  void OnLeaseReadable(VirtualPort& port);
  // The client let go of the port's stream (closed it, or ended): the host takes the port back.
  void OnStreamReleased(VirtualPort& port);
  // The slave's write queue was woken (a settings change, or output moving): announce a change.
  void OnSlaveWoken(VirtualPort& port);
  // On a short tick, for the ports whose wake-ups cannot be seen (NeedsSettingsTick) and those
  // holding bytes for the application: announce settings changes, offer the bytes again; and take
  // back the ports whose client did not let go of a stream in time (with what their lease brought
  // by then).
  void CheckSettings();
  // Whether some port needs the short tick now (a lent port's slave is looked at on it); without
  // one the loop sleeps until it is woken.
  bool WantsSettingsTick() const;
  // Once a second: make a damaged or unreadable hardware hive anew (RenewDamagedHardwareHive);
  // drop ports whose device and SERIALCOMM value were removed (their data events fire a last
  // time; requests for them then fail with ERROR_FILE_NOT_FOUND). A registry that cannot be read
  // removes nothing (the next tick tries again).
  void Reconcile();
  // Event registrations that all ports hold together.
  std::size_t RegisteredEvents() const;
  // The Windows family, read again at plug-in and event registration (rare requests).
  bool Win9x() const { return m_win9x; }

 private:
  VirtualPort* PortOfComNum(unsigned long comNum, bool createLegacy);
  Reply PlugIn(const std::uint8_t* in, std::uint32_t inSize, std::uint32_t outSize);
  // A hardware hive found damaged or unreadable is kept aside and made anew, and every port this
  // host serves recorded in it again (until that worked); a sound one is left.
  void RenewDamagedHardwareHive();
  Reply ReadExtendTimeout(DWORD code, const std::uint8_t* in, std::uint32_t inSize, std::uint32_t outSize);
  // Read, write and written count.
  Reply DataRequest(VirtualPort& port, std::uint64_t client, DWORD code, const std::uint8_t* in, std::uint32_t inSize,
                    std::uint32_t outSize);
  // The data and set events' registrations.
  Reply EventRequest(VirtualPort& port, std::uint64_t client, DWORD code, const std::uint8_t* in,
                     std::uint32_t inSize, EventGuard& event);
  // Line settings asked, and the test control that sets them.
  Reply SettingsRequest(VirtualPort& port, DWORD code, const std::uint8_t* in, std::uint32_t inSize,
                        std::uint32_t outSize);
  Reply PortInfo(VirtualPort& port, std::uint32_t outSize);
  Reply Read(VirtualPort& port, std::uint32_t comNum, std::uint32_t wanted, std::uint32_t outSize);
  Reply OpenStream(VirtualPort& port, std::uint64_t client, std::uint32_t comNum);
  // Takes what the lease of a lent port brought; when its holder let go (or said what no holder
  // says), the port is the host's again. True when the port has no stream afterwards.
  bool SettleStream(VirtualPort& port);
  // The output stream grew: into the port's stream when it has one, and the data event is told.
  void Announce(VirtualPort& port);
  // Where COM n's DOS name points now ("" when nowhere).
  std::string ComTarget(unsigned long comNum) const;
  // Streams whose COM number names another port now are let go.
  void DropRenumberedStreams();
  // Whether the DOS names may have changed since the last call (true when it cannot be known).
  bool DosNamesMayHaveChanged();

  std::map<std::uint32_t, std::unique_ptr<VirtualPort>> m_ports;  // by port index
  bool m_recordPortsAgain = false;  // the hardware hive was made anew: the ports are recorded again
  bool m_win9x = false;
  std::uint32_t m_readExtendTimeout = 0;
  std::string m_devDir;    // where DOS names live, with its trailing slash
  int m_devDirWatch = -1;  // inotify on m_devDir: every renumbering replaces links there
  std::map<std::uint32_t, std::uint32_t> m_checkedStreams;  // port index -> COM number its stream was checked for
};

}  // namespace velto::driverhost
