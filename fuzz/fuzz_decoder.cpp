// Feeds arbitrary byte streams, cut into arbitrary receives, to the device-stream decoder and
// checks what must hold whatever the device sends; then builds the PC's frames from the same bytes
// and checks that they decode back to them.
#include "ZuProtocol.h"
#include "ZuSendChunk.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

class Checker : public CZuDecodeEvents {
 public:
  explicit Checker(std::uint8_t abortAt) : m_abortAt(abortAt) {}

  void OnDecodeError(int error) override {
    Check(error == ZU_ERROR_PROTOCOL || error == ZU_ERROR_OVERFLOW);
    ++m_events;
  }
  void OnChannelData(int channel, const BYTE* data, int length) override {
    Check(channel >= 1 && channel <= ZU_CHANNELS && data && length > 0);
    delivered.insert(delivered.end(), data, data + length);
    ++m_events;
  }
  void OnConfigBlock(const BYTE* block, int length) override {
    Check(block && length == ZU_CONFIG_BLOCK);
    ++m_events;
  }
  void OnSwitchChanged(int line, int value) override {
    Check(line >= 1 && line <= ZU_SWITCH_LINES);
    ++m_events;
  }
  void OnIdentify() override { ++m_events; }
  // Now and then the application closes the link from inside a callback.
  bool IsPassAborted() override { return m_abortAt != 0 && m_events >= m_abortAt; }

  std::vector<BYTE> delivered;

 private:
  std::uint8_t m_abortAt;
  unsigned m_events = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // Byte 0: whether a callback closes the link (and after how many events).
  const std::uint8_t abortAt = (data[0] & 0x80) ? (data[0] & 0x0F) : 0;
  ++data;
  --size;

  // The rest: receives, each a length byte (1..64) and that many bytes.
  CZuLinkState state;
  CZuReceiveQueue queue;
  Checker events(abortAt);
  std::size_t at = 0;
  while (at < size) {
    const std::size_t length = (data[at++] % 64) + 1;
    const std::size_t take = length < size - at ? length : size - at;
    queue.Append(data + at, take);
    at += take;
    DecodeReceived(queue, state, events);
    if (events.IsPassAborted()) break;
    // Only an incomplete command may wait for the next receive, its escape first.
    Check(queue.Empty() || (queue.Data()[0] == ZU_ESCAPE && queue.Size() <= 1 + ZU_CONFIG_BLOCK));
    Check(state.m_wModel == static_cast<WORD>(state.m_wModel));
  }

  // Encode, then decode: whatever the bytes, the frames the PC builds from them decode back to
  // them. The channel, switch line and value come from the input, so every one gets its turn.
  const std::vector<BYTE> escaped = ZuEscapeData(data, static_cast<int>(size));
  const int channel = size ? 1 + data[0] % ZU_CHANNELS : 1;
  const int line = size > 1 ? 1 + data[1] % ZU_SWITCH_LINES : 1;
  const int value = size > 2 ? data[2] & 1 : 0;
  CZuLinkState plain;
  plain.m_bIdentified = 1;
  Checker back(0);
  CZuReceiveQueue frames;
  for (const auto& frame : {ZuKeepAliveFrame(), ZuChannelDataFrame(channel, data, static_cast<int>(size)),
                            ZuSwitchValueFrame(line, value), ZuKeepAliveFrame()})
    frames.Append(frame.data(), frame.size());
  DecodeReceived(frames, plain, back);
  Check(frames.Empty());
  Check(back.delivered == std::vector<BYTE>(data, data + size));
  Check(plain.m_nChannel.load() == channel && plain.m_switchValue[line] == value);

  // The frames the decoder does not read back keep their fixed shapes.
  if (size >= ZU_COMPARA_BLOCK) {
    const std::vector<BYTE> compara = ZuComParaFrame(data);
    Check(compara.size() == 2 + ZU_COMPARA_BLOCK && compara[1] == ZU_CMD_COMPARA &&
          std::vector<BYTE>(compara.begin() + 2, compara.end()) == std::vector<BYTE>(data, data + ZU_COMPARA_BLOCK));
  }
  const std::vector<BYTE> config = ZuSetConfigFrame(data, static_cast<int>(size));
  Check(config.size() == 2 + size && config[0] == ZU_ESCAPE && config[1] == ZU_CMD_SET_CONFIG);

  // The send queue keeps every byte in order, in chunks of at most 1000.
  CZuSendQueue chunks;
  AppendToSendQueue(chunks, data, static_cast<int>(size));
  AppendToSendQueue(chunks, escaped.data(), static_cast<int>(escaped.size()));
  std::size_t total = 0;
  for (const auto& c : chunks) {
    Check(c->m_nLength > 0 && c->m_nLength <= CZuSendChunk::kCapacity);
    total += static_cast<std::size_t>(c->m_nLength);
  }
  Check(total == size + escaped.size());
  return 0;
}
