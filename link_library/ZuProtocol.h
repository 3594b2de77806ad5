// The device wire protocol as pure code: bytes from the device in, decoded events out, and the
// frames the PC sends. No socket, no lock, no timer; the caller holds the link's receive lock.
// Also compiled alone (without Qt) by the fuzz target.
#pragma once

#include "WinTypes.h"
#include "ZuReceiveQueue.h"

#include <atomic>
#include <cstdint>
#include <vector>

constexpr BYTE ZU_ESCAPE = 0xFA;
constexpr int ZU_SWITCH_LINES = 128;
constexpr int ZU_CHANNELS = 8;
constexpr int ZU_CONFIG_BLOCK = 512;
constexpr int ZU_COMPARA_BLOCK = 10;
// The receive the decoder answers for: a pass may decode many of them at once, and a protocol
// error or overflow report loses only the data of the one that holds it.
constexpr int ZU_RECEIVE_SIZE = 2048;
constexpr int ZU_ERROR_PROTOCOL = 1000;
constexpr int ZU_ERROR_OVERFLOW = 1001;
constexpr int ZU_ERROR_NOMEMORY = 1002;
// A switch direction or value the device has not reported yet.
constexpr BYTE ZU_SWITCH_UNKNOWN = 3;

// Command bytes after the escape, device to PC and PC to device.
enum : BYTE {
  ZU_CMD_DATA_FA = 0x00,
  ZU_CMD_CHANNEL = 0x01,
  ZU_CMD_MAC = 0x02,
  ZU_CMD_SWITCH_DIRECTION = 0x03,
  ZU_CMD_SWITCH_VALUE = 0x04,
  ZU_CMD_REQUEST_CONFIG = 0x05,
  ZU_CMD_RESET = 0x06,
  ZU_CMD_MODEL = 0x07,
  ZU_CMD_COMPARA = 0x10,
  ZU_CMD_CONFIG_BLOCK = 0xF0,
  ZU_CMD_OVERFLOW = 0xF1,
  ZU_CMD_SET_CONFIG = 0xF2,
  ZU_CMD_KEEPALIVE = 0xFA,
  ZU_CMD_IDENTIFY = 0xFF,
};

// What the device has announced on one link. Written by the decoder on the window thread;
// m_nChannel, the MAC and the model are also read by reader threads (SendToCOM, GetCOM, GetMAC,
// GetModel), hence atomic: a reader sees one announcement whole, never half of two.
struct CZuLinkState {
  CZuLinkState();

  void SetMac(const BYTE mac[6]);
  void CopyMac(BYTE out[6]) const;
  bool SameMac(const CZuLinkState& other) const { return m_macBits.load() == other.m_macBits.load(); }

  std::atomic<int> m_nChannel{1};
  BYTE m_bIdentified = 0;
  BYTE m_switchDirection[ZU_SWITCH_LINES + 1];  // index 1..128; 0 unused
  BYTE m_switchValue[ZU_SWITCH_LINES + 1];      // index 1..128; 0 unused
  std::atomic<std::uint64_t> m_macBits{0};      // the six bytes in its low 48 bits
  std::atomic<WORD> m_wModel{0};
  int m_bChannelSelected = 0;
};

// Receives the decoded events of one pass, in order. Each call may close the link; the pass
// asks IsPassAborted after each one and stops at once when it answers true.
class CZuDecodeEvents {
 public:
  virtual ~CZuDecodeEvents() = default;
  virtual void OnDecodeError(int error) = 0;
  virtual void OnChannelData(int channel, const BYTE* data, int length) = 0;
  virtual void OnConfigBlock(const BYTE* block, int length) = 0;
  virtual void OnSwitchChanged(int line, int value) = 0;
  // FA FF: before the known switch lines are reported and the link is marked identified.
  virtual void OnIdentify() = 0;
  virtual bool IsPassAborted() { return false; }
  // Asked before each command or run of data: true once the pass has handed over as much as it
  // may at once. The pass then ends as if the queue ended there, and the rest waits in the queue.
  virtual bool IsPassFull() { return false; }
};

// One decoding pass over the bytes not yet decoded. An incomplete command stays at the front of
// the queue (with its escape) for the next pass. Callbacks keep arrival order: the channel data
// gathered before a configuration block, a switch change or an error is delivered before it (each
// channel's bytes in one callback, channels in ascending order), the rest at the end of the pass.
// A protocol error or an overflow report empties the queue and discards the channel data of its
// own receive (ZU_RECEIVE_SIZE bytes of the pass, counted from its start).
void DecodeReceived(CZuReceiveQueue& queue, CZuLinkState& state, CZuDecodeEvents& events);

// Bytes the command after an escape needs, the command byte included; 0 for an unknown command.
int ZuCommandLength(BYTE command);

// Channel data as it goes on the wire after FA 01 ch: every 0xFA doubled as FA 00.
std::vector<BYTE> ZuEscapeData(const BYTE* data, int length);

// The frames the PC sends. Each is queued in one piece, so that two threads sending on the same
// link never interleave their frames. The callers check the arguments against the link first.
// FA 01 ch, then the data escaped: data for the channel the device announced.
std::vector<BYTE> ZuChannelDataFrame(int channel, const BYTE* data, int length);
// FA 10 and the ten bytes of line settings (block[0] is the channel).
std::vector<BYTE> ZuComParaFrame(const BYTE* block);
// FA 05: asks for the configuration block.
std::vector<BYTE> ZuRequestConfigFrame();
// FA 06: restarts the device.
std::vector<BYTE> ZuResetFrame();
// FA F2 and the configuration bytes as they are (the device reads a fixed length after F2).
std::vector<BYTE> ZuSetConfigFrame(const BYTE* data, int length);
// FA 04 line value: sets an output switch line.
std::vector<BYTE> ZuSwitchValueFrame(int line, int value);
// FA FA: keeps an idle link from being dropped.
std::vector<BYTE> ZuKeepAliveFrame();
