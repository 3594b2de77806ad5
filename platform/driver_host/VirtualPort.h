// One plugged-in port index of the driver host: a pty whose slave is the port applications open,
// the port's output stream and its registered events. The host keeps the slave open and raw
// (9600 8N1, no echo), so nothing written for the application is echoed back and the port stays
// usable while no application has it open. The kernel does all input and output processing of
// the tty (icrnl, icanon, ixon, echo...), as on any serial port. A pty reports only some settings
// changes to its master, so the host compares the slave's termios with what it last announced on
// every read of the master and whenever the slave's write queue is woken (a settings change wakes
// it): a change is announced before any byte written after it. The wake-up is seen only while the
// slave can take output; a port whose output is stopped or whose stream is full is looked at on a
// short tick instead. A port lent to a stream's reader is read by that reader, which announces
// the changes in what it reads (see OpenDataStream).
// Driver host thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "LineSettings.h"
#include "OutputStream.h"

namespace velto::driverhost {

constexpr std::size_t kStreamLimit = 1u << 20;  // a full stream stops draining the master
constexpr std::chrono::seconds kReleaseTimeout{2};

class VirtualPort {
 public:
  using Clock = std::chrono::steady_clock;
  // nullptr with *error (errno text) when the pty cannot be made.
  static std::unique_ptr<VirtualPort> Create(std::uint32_t index, std::string* error);
  ~VirtualPort();
  VirtualPort(const VirtualPort&) = delete;
  VirtualPort& operator=(const VirtualPort&) = delete;

  std::uint32_t Index() const { return m_index; }
  int MasterFd() const { return m_master; }
  // The host's own descriptor of the slave: watched edge-triggered for writability, it reports
  // every wake-up of the slave's write queue, settings changes among them.
  int SlaveFd() const { return m_slave; }
  const std::string& SlavePath() const { return m_slavePath; }
  OutputStream& Stream() { return m_stream; }
  const LineSettings& Settings() const { return m_settings; }

  // Takes what the application wrote (until the master is empty or the stream is full).
  // Returns true when the stream grew.
  bool Drain(bool win9x);
  // Puts a notice when the application changed the line settings since the last one; returns
  // true when it did.
  bool CheckSettings(bool win9x);
  // A settings change would not show as a wake-up of the slave (its output is stopped by XOFF or
  // tcflow, or the full stream keeps the master undrained): the short tick looks at this port.
  bool NeedsSettingsTick() const { return m_outputStopped || (!HasDataStream() && m_stream.Full()); }
  // Hands data to the application (another client's plain request while the port is leased too:
  // both are input to the tty); returns the bytes the pty accepted (it refuses more while the
  // application does not read).
  std::size_t Write(const std::uint8_t* data, std::size_t size);
  // Sets full line settings as if the application had (the test control) and puts the notice.
  void SetLineSettings(const LineSettings& s, bool win9x);

  // The port's data stream, opened for one client and a COM number: the client reads and writes
  // the pty master itself (it gets a copy), so bytes need not pass through the host. While the
  // stream is open (the port is leased) the host does not read the master; a stream socket
  // brings the client what the host held at the open and the test control's notices, and its
  // end tells the client that the host wants the port back. What the pty cannot take at once
  // the client sends over the socket instead, and writes nothing itself until the host has
  // written all of it (as the pty takes it: a slow application holds the client back and nothing
  // is lost) and told so over the lease. A lease beside it tells the host
  // that the client let go (closed it, or died): only then does the host read the master again,
  // so no byte is read by both. Whatever the client did not read (from the socket, or handed back
  // over the lease) comes back to the front of the output stream for the next reader. Over the
  // lease the client also tells when the pty stops or restarts its output and, as it lets go,
  // the line it announced last.
  // Opens it; *theirs gets the client's end, *lease its lease, *master the master's copy.
  bool OpenDataStream(std::uint64_t client, std::uint32_t comNum, int* theirs, int* lease, int* master);
  // The client let go: takes the port back.
  void CloseDataStream();
  // The host wants the port back (renumbered, or the client asked again): the stream socket
  // ends, and the client lets go at its next request (its data event fires now and, from the
  // host's tick, until it has let go). A client that does not is taken as gone after
  // kReleaseTimeout.
  void BeginRelease();
  bool Releasing() const { return m_releaseBy != Clock::time_point{}; }
  bool ReleaseOverdue(Clock::time_point now) const { return Releasing() && now >= m_releaseBy; }
  // Takes what came over the lease; true when the client let go, or said what no client of ours
  // says (then CloseDataStream is due: the stream ends).
  bool ReadLease();
  int LeaseFd() const { return m_lease; }
  bool HasDataStream() const { return m_dataStream >= 0; }
  int DataStreamFd() const { return m_dataStream; }
  std::uint64_t DataStreamClient() const { return m_dataStreamClient; }
  std::uint32_t DataStreamComNum() const { return m_dataStreamComNum; }
  // Counts the streams opened: tells a new stream from an old one under the same descriptor.
  std::uint64_t DataStreamSerial() const { return m_dataStreamSerial; }
  // Moves what the output stream holds into the data stream; true when some moved. A stream
  // that broke is closed (what it did not take stays in the output stream).
  bool PushDataStream();
  // Takes what the data stream brought (only while nothing waits for the pty) and writes it on;
  // tells the client once all of it was written.
  void PullDataStream();
  // Writes waiting bytes to the pty as far as it takes them.
  void FlushToApplication();
  bool HasBytesForApplication() const { return m_toApplicationHead < m_toApplication.size(); }
  // The line the host announced last, where a client's announcements start.
  const PtyLineView& AnnouncedView() const { return m_view; }

  // Events: eventfds handed over by clients; the port owns them. Each registration belongs to the
  // client (connection id) that made it: only that client replaces or takes it back, and
  // DropClient removes what a client left when it went away. Every client's data event fires, so
  // a second program that registers one never silences the first. Clear and Remove are false
  // when the registration is another client's (it stays).
  void SetDataEvent(int fd, std::uint64_t client);
  bool ClearDataEvent(std::uint64_t client);
  void AddSetEvent(std::uint32_t tag, int fd, std::uint64_t client);
  bool RemoveSetEvent(std::uint32_t tag, std::uint64_t client);
  void DropClient(std::uint64_t client);
  void SignalData();
  // The event descriptors the port holds.
  std::size_t EventCount() const { return m_dataEvents.size() + m_setEvents.size(); }

 private:
  VirtualPort(std::uint32_t index, int master, int slave, std::string slavePath);
  void PutNotice(bool win9x);
  void SignalSet();
  // Acts on the complete messages of m_leaseIn; false when they cannot be a client's.
  bool TakeLeaseMessages();
  // Sends what waits in m_leaseOut as far as the lease takes it.
  void SendLeaseOut();

  std::uint32_t m_index;
  int m_master;
  int m_slave;
  std::string m_slavePath;
  OutputStream m_stream{kStreamLimit};
  LineSettings m_settings;
  PtyLineView m_view;            // as announced in the output stream (or by the stream client, as it told)
  PtyLineView m_leasedView;      // as the host saw it while the port was leased
  bool m_outputStopped = false;  // the master's last status packet (or the client) said the slave was stopped
  struct SetEvent {
    std::uint32_t tag;
    int fd;
    std::uint64_t client;
  };
  struct DataEvent {
    int fd;
    std::uint64_t client;
  };

  std::vector<DataEvent> m_dataEvents;
  int m_dataStream = -1;
  int m_clientEnd = -1;  // the host's copy of the client's end: what the client did not read
  int m_lease = -1;      // turns readable (end of file) once the client closed its lease
  std::uint64_t m_dataStreamClient = 0;
  std::uint32_t m_dataStreamComNum = 0;
  std::uint64_t m_dataStreamSerial = 0;
  Clock::time_point m_releaseBy{};      // set while the host waits for the client to let go
  std::vector<std::uint8_t> m_leaseIn;   // what came over the lease, not yet a whole message
  std::vector<std::uint8_t> m_leaseOut;  // what the lease has not taken yet: the rest of one message
  std::vector<std::uint8_t> m_handedBack;
  std::vector<std::uint8_t> m_toApplication;  // from the data stream, not yet taken by the pty
  std::size_t m_toApplicationHead = 0;
  std::uint64_t m_writtenFromStream = 0;  // bytes of the data stream written to the pty, all told
  std::uint64_t m_toldWritten = 0;        // the count last told to the client
  std::vector<SetEvent> m_setEvents;
};

}  // namespace velto::driverhost
