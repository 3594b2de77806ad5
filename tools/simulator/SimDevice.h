// A simulated device server of the Velto line for tests, benchmarks and demos: one TCP link per
// serial channel, speaking the device side of the link protocol. Each device runs one I/O
// thread of its own (plain POSIX sockets, no Qt), so a test can pump the PC side's event loop on
// its main thread while the device works alongside. Every public operation may be called from
// any thread; outgoing bytes are queued and written by the I/O thread, never by the caller.
//
// The device's identity (MAC, model, channels) lives in SimConfig so that other device-side
// services can share it with the links.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SimProtocol.h"

namespace velto::sim {

enum class SimMode {
  Client,  // the device connects to the listening PC
  Server,  // the device listens, one port per channel, and the PC connects
};

struct SimConfig {
  SimMode mode = SimMode::Client;
  // Client: the PC's address and port. Server: the address to listen on and the first port
  // (channel n listens on port + n - 1; 0 gives each channel an ephemeral port).
  std::string host = "127.0.0.1";
  uint16_t port = 0;
  std::vector<uint8_t> channels{1};  // 1..8
  MacAddress mac{};
  uint16_t model = 0;
  std::vector<SwitchLine> switches;
  bool announce = true;             // send channel, MAC, model and switch lines on every new link
  bool identify = true;             // and FA FF after them
  bool echo = false;                // send received channel data back on the same channel
  bool raw = false;                 // plain TCP: no announcement, nothing decoded, echo returns raw bytes
  bool answerConfigRequest = true;  // answer FA 05 with FA F0 and configBlock
  int connectRetryMs = 500;         // client mode: pause before another try after a failed connect
  int redialMs = 0;                 // client mode: dial again this long after the PC ended a link
                                    // (0: never, the channel stays without a link)
  Bytes configBlock;                // empty: a 512-byte pattern (0..255, 0xFA included)
  std::vector<size_t> configSplit;  // sizes of the block's pieces, e.g. {300, 212}; empty: one
  int configPauseMs = 50;           // pause between those pieces
  bool recordBytes = true;          // keep every received byte and event (off for benchmarks)
  // Called on the I/O thread. Keep them short.
  std::function<void(uint8_t channel, const PcEvent&)> onEvent;
  std::function<void(uint8_t channel, const std::string& what)> onLinkState;
};

enum class LinkEnd {
  Open,        // still connected
  PeerClosed,  // the PC closed its side (end of file)
  PeerReset,   // the PC reset the connection
  ClosedHere,  // the device closed or reset it
  Failed,      // another socket error
};
const char* LinkEndName(LinkEnd end);

class SimDevice;

// One TCP link of one channel. Outlives its connection: the device keeps every link it had, so
// a test may hold one and read its record after the connection has gone (and after the device
// is destroyed; sending then is no longer allowed).
class SimLink {
 public:
  uint8_t Channel() const { return m_channel; }
  uint16_t LocalPort() const { return m_localPort; }
  // The PC end of the link (address text and port), fixed when the link came up.
  const std::string& PeerAddr() const { return m_peerAddr; }
  uint16_t PeerPort() const { return m_peerPort; }

  // Queued in order and written by the I/O thread; delayMs is a pause before the piece goes
  // out, counted from when everything queued before it has been written.
  void SendRaw(const Bytes& bytes, int delayMs = 0);
  void SendData(const Bytes& data, int delayMs = 0);  // FA 01 ch + data with FA 00
  void SendConfigBlock();                             // FA F0 + block, in configSplit pieces
  void SendOverflow() { SendRaw(EncodeOverflow()); }
  void Announce(bool identify);
  // Off: the device stops reading the link, as a device whose serial side is held; TCP then holds
  // the PC back. On again: it reads what waited. A hang-up is still noticed while off.
  void SetReading(bool on);
  void Close();  // after what is queued: close (the PC sees end of file)
  void Reset();  // after what is queued: SO_LINGER 0 and close (the PC sees a reset)

  // Records (thread-safe snapshots).
  Bytes Received() const;
  std::vector<PcEvent> Events() const;
  std::vector<PcEvent> EventsOf(PcEventKind kind) const;
  Bytes DataReceived() const;  // every Data event's bytes (raw mode: every byte), in order
  size_t ReceivedCount() const { return m_receivedCount.load(); }
  size_t DataCount() const { return m_dataCount.load(); }
  size_t Count(PcEventKind kind) const;
  LinkEnd End() const;
  bool Connected() const { return End() == LinkEnd::Open; }
  bool SendQueueEmpty() const;
  void ClearRecord();

  // Blocks the calling thread until pred() holds or the time-out passes (checked every few ms
  // and on every change). Not for a thread whose event loop the PC side needs.
  bool WaitUntil(const std::function<bool()>& pred, int timeoutMs) const;

 private:
  friend class SimDevice;
  struct OutItem {
    enum Kind { Bytes_, Close_, Reset_ } kind = Bytes_;
    Bytes bytes;
    size_t offset = 0;
    int delayMs = 0;
    bool timed = false;
    std::chrono::steady_clock::time_point notBefore;
  };

  SimLink(SimDevice& device, uint8_t channel, int fd);
  void Enqueue(OutItem item);

  SimDevice& m_device;
  const uint8_t m_channel;
  int m_fd;  // owned by the I/O thread once the link is registered
  uint16_t m_localPort = 0;
  std::string m_peerAddr;
  uint16_t m_peerPort = 0;

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::deque<OutItem> m_out;
  Bytes m_received;
  std::vector<PcEvent> m_events;
  Bytes m_data;
  LinkEnd m_end = LinkEnd::Open;
  std::atomic<size_t> m_receivedCount{0};
  std::atomic<size_t> m_dataCount{0};
  std::atomic<bool> m_reading{true};
  PcStreamDecoder m_decoder;  // I/O thread only
};

class SimDevice {
 public:
  explicit SimDevice(SimConfig config);
  ~SimDevice();
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  // Client mode starts connecting every channel, in the background and again after each
  // failure, as a device does while its PC is not there yet; server mode starts listening.
  // False with LastError() set when a socket step fails; what did start keeps running.
  bool Start();
  // Ends the I/O thread and closes every link and listener (links are closed, not reset).
  void Stop();
  // Stop, then Start again on the same ports.
  bool Restart();

  const SimConfig& Config() const { return m_config; }
  std::string LastError() const;
  // Server mode: the port channel ch listens on (0 when it does not listen).
  uint16_t ListenPort(uint8_t channel) const;

  // The newest link of the channel, or null before the first one.
  std::shared_ptr<SimLink> Link(uint8_t channel) const;
  std::vector<std::shared_ptr<SimLink>> Links() const;  // every link ever made, oldest first
  size_t LinkCount(uint8_t channel) const;              // links made for the channel so far
  // Blocks until the channel has had at least n links (see SimLink::WaitUntil).
  std::shared_ptr<SimLink> WaitLink(uint8_t channel, size_t n, int timeoutMs) const;

  void CloseAll();
  void ResetAll();

 private:
  friend class SimLink;
  struct Dial {  // a client-mode channel still connecting (I/O thread only once started)
    uint8_t channel = 0;
    int fd = -1;
    std::chrono::steady_clock::time_point next;
  };
  void Run();
  void StartDial(Dial& dial);
  void FinishDial(Dial& dial);
  void Wake();
  void AddLink(uint8_t channel, int fd);
  void OnReadable(SimLink& link);
  void OnLinkEnd(SimLink& link, LinkEnd end);
  void ScheduleRedial(uint8_t channel);
  void FlushOutput(SimLink& link, std::chrono::steady_clock::time_point now, int& timeoutMs);
  void SetLastError(const std::string& text);
  void Log(uint8_t channel, const std::string& text);

  SimConfig m_config;
  std::thread m_thread;
  std::atomic<bool> m_running{false};
  int m_wakeFd = -1;

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<std::shared_ptr<SimLink>> m_links;
  std::vector<std::pair<uint8_t, int>> m_listeners;  // channel, fd (I/O thread after Start)
  std::vector<std::pair<uint8_t, uint16_t>> m_listenPorts;
  std::vector<Dial> m_dials;
  std::string m_lastError;
};

}  // namespace velto::sim
