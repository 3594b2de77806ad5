#include "ZuProtocol.h"

#include "EscapedRun.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

CZuLinkState::CZuLinkState() {
  std::memset(m_switchDirection, ZU_SWITCH_UNKNOWN, sizeof m_switchDirection);
  std::memset(m_switchValue, ZU_SWITCH_UNKNOWN, sizeof m_switchValue);
}

void CZuLinkState::SetMac(const BYTE mac[6]) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= std::uint64_t{mac[i]} << (8 * i);
  m_macBits.store(bits);
}

void CZuLinkState::CopyMac(BYTE out[6]) const {
  const std::uint64_t bits = m_macBits.load();
  for (int i = 0; i < 6; ++i) out[i] = static_cast<BYTE>(bits >> (8 * i));
}

int ZuCommandLength(BYTE command) {
  switch (command) {
    case ZU_CMD_DATA_FA: return 1;
    case ZU_CMD_CHANNEL: return 2;
    case ZU_CMD_MAC: return 7;
    case ZU_CMD_SWITCH_DIRECTION: return 3;
    case ZU_CMD_SWITCH_VALUE: return 3;
    case ZU_CMD_MODEL: return 3;
    case ZU_CMD_CONFIG_BLOCK: return 1 + ZU_CONFIG_BLOCK;
    case ZU_CMD_OVERFLOW: return 1;
    case ZU_CMD_KEEPALIVE: return 1;
    case ZU_CMD_IDENTIFY: return 1;
    default: return 0;
  }
}

namespace {

bool IsLine(int line) { return line >= 1 && line <= ZU_SWITCH_LINES; }

// One channel's data gathered by a pass. The storage grows without being cleared first: the
// decoder writes the bytes into it straight away.
struct ChannelData {
  std::unique_ptr<BYTE[]> bytes;
  std::size_t size = 0;
  std::size_t capacity = 0;

  BYTE* Room(std::size_t n) {
    if (capacity - size < n) {
      const std::size_t grown = std::max(size + n, 2 * capacity);
      std::unique_ptr<BYTE[]> larger(new BYTE[grown]);
      if (size > 0) std::memcpy(larger.get(), bytes.get(), size);
      bytes = std::move(larger);
      capacity = grown;
    }
    return bytes.get() + size;
  }
};

}  // namespace

void DecodeReceived(CZuReceiveQueue& queue, CZuLinkState& state, CZuDecodeEvents& events) {
  std::array<ChannelData, ZU_CHANNELS> channelData;
  // Per channel, the bytes gathered from the receives before the one being decoded: a protocol
  // error or an overflow report costs the data of its own receive only, as small receives would.
  std::array<std::size_t, ZU_CHANNELS> committed{};
  std::size_t taken = 0;
  std::size_t receiveEnd = ZU_RECEIVE_SIZE;
  auto consume = [&](std::size_t n) {
    queue.Consume(n);
    taken += n;
  };

  // Hands over the data gathered so far (or only its committed part), channels in ascending
  // order; false when the link was closed from a callback.
  auto deliver = [&](bool committedOnly) {
    for (int channel = 1; channel <= ZU_CHANNELS; ++channel) {
      ChannelData& data = channelData[channel - 1];
      const std::size_t n = committedOnly ? committed[channel - 1] : data.size;
      data.size = 0;
      committed[channel - 1] = 0;
      if (n == 0) continue;
      events.OnChannelData(channel, data.bytes.get(), static_cast<int>(n));
      if (events.IsPassAborted()) return false;
    }
    return true;
  };
  // Data that arrived before an event is delivered before it.
  auto flush = [&] { return deliver(false); };
  // Ends the pass on a protocol error or overflow report: the data of the failing receive goes
  // with the rest of the queue.
  auto failPass = [&](int error) {
    queue.Clear();
    if (!deliver(true)) return;
    events.OnDecodeError(error);
  };

  // A callback may pump events and run a nested pass of the same link that appends to the queue
  // and decodes it, so the front is looked up afresh on every turn, and a command leaves the
  // queue before its callback runs.
  while (!queue.Empty()) {
    if (events.IsPassFull()) break;
    if (taken >= receiveEnd) {
      for (int i = 0; i < ZU_CHANNELS; ++i) committed[i] = channelData[i].size;
      receiveEnd = (taken / ZU_RECEIVE_SIZE + 1) * ZU_RECEIVE_SIZE;
    }
    const BYTE* front = queue.Data();
    const std::size_t size = queue.Size();
    if (front[0] != ZU_ESCAPE) {
      const int channel = state.m_nChannel.load(std::memory_order_relaxed);
      if (!state.m_bChannelSelected || channel < 1 || channel > ZU_CHANNELS) {
        failPass(ZU_ERROR_PROTOCOL);
        return;
      }
      // Plain bytes and FA 00 pairs, up to the next command or the end of this receive, in one
      // piece. Room for all that is left of the pass: most passes carry one channel, which then
      // never grows twice.
      ChannelData& data = channelData[channel - 1];
      BYTE* room = data.Room(size);
      const std::size_t run = std::min(size, receiveEnd - taken);
      const BYTE* stop = DecodeEscapedRun(front, front + run, room, &data.size);
      consume(static_cast<std::size_t>(stop - front));
      continue;
    }

    // The data ended on the escape: it continues with the next received bytes.
    if (size < 2) break;
    const BYTE command = front[1];
    const int needs = ZuCommandLength(command);
    // An incomplete command waits, with its escape, for the next received bytes.
    if (needs > 0 && size - 1 < static_cast<std::size_t>(needs)) break;
    BYTE operands[ZU_CONFIG_BLOCK];
    auto takeCommand = [&] {
      std::memcpy(operands, front + 2, static_cast<std::size_t>(needs - 1));
      consume(1 + static_cast<std::size_t>(needs));
    };
    switch (command) {
      case ZU_CMD_DATA_FA: {
        const int channel = state.m_nChannel.load(std::memory_order_relaxed);
        if (!state.m_bChannelSelected) {
          consume(2);
          if (!flush()) return;
          events.OnDecodeError(ZU_ERROR_PROTOCOL);
          if (events.IsPassAborted()) return;
          continue;
        }
        if (channel < 1 || channel > ZU_CHANNELS) {
          failPass(ZU_ERROR_PROTOCOL);
          return;
        }
        consume(2);
        ChannelData& data = channelData[channel - 1];
        *data.Room(1) = ZU_ESCAPE;
        ++data.size;
        break;
      }
      case ZU_CMD_CHANNEL:
        takeCommand();
        state.m_bChannelSelected = 1;
        state.m_nChannel.store(operands[0], std::memory_order_relaxed);
        break;
      case ZU_CMD_MAC:
        takeCommand();
        state.SetMac(operands);
        break;
      case ZU_CMD_SWITCH_DIRECTION:
        takeCommand();
        // Lines outside 1..128 do not exist: the command is consumed and changes nothing.
        if (IsLine(operands[0])) state.m_switchDirection[operands[0]] = operands[1];
        break;
      case ZU_CMD_SWITCH_VALUE:
        takeCommand();
        if (IsLine(operands[0])) {
          state.m_switchValue[operands[0]] = operands[1];
          if (state.m_bIdentified) {
            if (!flush()) return;
            events.OnSwitchChanged(operands[0], operands[1]);
            if (events.IsPassAborted()) return;
          }
        }
        break;
      case ZU_CMD_MODEL:
        takeCommand();
        state.m_wModel = static_cast<WORD>(operands[0] + 256 * operands[1]);
        break;
      case ZU_CMD_CONFIG_BLOCK:
        takeCommand();
        if (!flush()) return;
        events.OnConfigBlock(operands, ZU_CONFIG_BLOCK);
        if (events.IsPassAborted()) return;
        break;
      case ZU_CMD_OVERFLOW: failPass(ZU_ERROR_OVERFLOW); return;
      case ZU_CMD_KEEPALIVE: consume(2); break;
      case ZU_CMD_IDENTIFY:
        consume(2);
        // The data gathered before stays for the end of the pass: it reaches the application once
        // the link is known to it.
        events.OnIdentify();
        if (events.IsPassAborted()) return;
        for (int line = 1; line <= ZU_SWITCH_LINES; ++line) {
          if (state.m_switchDirection[line] < 2 && state.m_switchValue[line] < 2) {
            if (!flush()) return;
            events.OnSwitchChanged(line, state.m_switchValue[line]);
            if (events.IsPassAborted()) return;
          }
        }
        state.m_bIdentified = 1;
        break;
      default: failPass(ZU_ERROR_PROTOCOL); return;
    }
  }

  flush();
}

namespace {

// Appends the data to out with every 0xFA doubled as FA 00.
void AppendEscaped(std::vector<BYTE>& out, const BYTE* data, int length) {
  if (!data || length <= 0) return;
  const std::size_t at = out.size();
  out.resize(at + 2 * static_cast<std::size_t>(length));  // room for every byte an escape
  const BYTE* written = EncodeEscapedRun(data, data + length, out.data() + at);
  out.resize(static_cast<std::size_t>(written - out.data()));
}

}  // namespace

std::vector<BYTE> ZuEscapeData(const BYTE* data, int length) {
  std::vector<BYTE> out;
  AppendEscaped(out, data, length);
  return out;
}

std::vector<BYTE> ZuChannelDataFrame(int channel, const BYTE* data, int length) {
  std::vector<BYTE> frame;
  // The data escaped straight into the frame: one block, one copy.
  frame.reserve(3 + 2 * static_cast<std::size_t>(length > 0 ? length : 0));
  frame.insert(frame.end(), {ZU_ESCAPE, ZU_CMD_CHANNEL, static_cast<BYTE>(channel)});
  AppendEscaped(frame, data, length);
  return frame;
}

std::vector<BYTE> ZuComParaFrame(const BYTE* block) {
  std::vector<BYTE> frame{ZU_ESCAPE, ZU_CMD_COMPARA};
  frame.insert(frame.end(), block, block + ZU_COMPARA_BLOCK);
  return frame;
}

std::vector<BYTE> ZuRequestConfigFrame() { return {ZU_ESCAPE, ZU_CMD_REQUEST_CONFIG}; }

std::vector<BYTE> ZuResetFrame() { return {ZU_ESCAPE, ZU_CMD_RESET}; }

std::vector<BYTE> ZuSetConfigFrame(const BYTE* data, int length) {
  std::vector<BYTE> frame{ZU_ESCAPE, ZU_CMD_SET_CONFIG};
  frame.insert(frame.end(), data, data + length);
  return frame;
}

std::vector<BYTE> ZuSwitchValueFrame(int line, int value) {
  return {ZU_ESCAPE, ZU_CMD_SWITCH_VALUE, static_cast<BYTE>(line), static_cast<BYTE>(value)};
}

std::vector<BYTE> ZuKeepAliveFrame() { return {ZU_ESCAPE, ZU_CMD_KEEPALIVE}; }
