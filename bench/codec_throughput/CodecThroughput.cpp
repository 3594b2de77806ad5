// CPU time per byte of the codecs the data path runs on every byte, on one thread, without
// sockets: what the window thread and the reader threads spend beside the system calls.
//   device stream: the device's wire stream (channel selects, FA 00 escapes, now and then a
//                  switch report) decoded in passes of 64 KB, as one receive pass hands it over;
//   send queue:    4 KB sends framed and escaped, cut into 1000-byte chunks, then taken off as
//                  the socket sends them;
//   port stream:   the virtual port's output stream (FA 00 escapes, now and then a line-settings
//                  notice) decoded in reads of 64 KB.
// Each runs on random bytes (0xFA about once in 256) and on bytes where every fifth is 0xFA (the
// bridge benchmark's pattern), and checks that the bytes that come out are the bytes that went in.
// Usage: bench_codec_throughput [--mb N]
#include "ComStreamDecoder.h"
#include "ZuProtocol.h"
#include "ZuReceiveQueue.h"
#include "ZuSendChunk.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

const char* g_pattern = "";

void Report(const char* name, std::size_t bytes, double seconds, bool ok) {
  const double mb = static_cast<double>(bytes) / 1e6;
  std::printf("%-14s %-10s %10.1f MB/s %10.3f ms CPU per MB   %s\n", name, g_pattern, seconds > 0 ? mb / seconds : 0,
              mb > 0 ? seconds * 1e3 / mb : 0, ok ? "bytes ok" : "BYTES DIFFER");
}

Bytes Payload(std::size_t size, bool denseEscapes) {
  std::mt19937 rng(7);
  Bytes payload(size);
  for (auto& b : payload) {
    const auto x = rng();
    b = denseEscapes && x % 5 == 0 ? 0xFA : static_cast<BYTE>(x >> 8);
  }
  return payload;
}

class Collector : public CZuDecodeEvents {
 public:
  void OnDecodeError(int) override { ++errors; }
  void OnChannelData(int, const BYTE* data, int length) override {
    const auto n = static_cast<std::size_t>(length);
    if (at + n > expected->size() || std::memcmp(expected->data() + at, data, n) != 0) ok = false;
    at += n;
  }
  void OnConfigBlock(const BYTE*, int) override {}
  void OnSwitchChanged(int, int) override {}
  void OnIdentify() override {}

  const Bytes* expected = nullptr;
  std::size_t at = 0;
  int errors = 0;
  bool ok = true;
};

bool DeviceStream(const Bytes& payload) {
  // One channel (as a link carries), a frame per 4 KB, a switch report every 64 KB.
  Bytes wire{ZU_ESCAPE, ZU_CMD_IDENTIFY};
  for (std::size_t off = 0; off < payload.size(); off += 4096) {
    const int n = static_cast<int>(std::min<std::size_t>(4096, payload.size() - off));
    const Bytes frame = ZuChannelDataFrame(1, payload.data() + off, n);
    wire.insert(wire.end(), frame.begin(), frame.end());
    if (off % 65536 == 0) wire.insert(wire.end(), {ZU_ESCAPE, ZU_CMD_SWITCH_VALUE, 3, 1});
  }
  CZuLinkState state;
  CZuReceiveQueue queue;
  Collector events;
  events.expected = &payload;
  const double start = ThreadSeconds();
  for (std::size_t off = 0; off < wire.size(); off += 65536) {
    const std::size_t n = std::min<std::size_t>(65536, wire.size() - off);
    queue.Append(wire.data() + off, n);
    DecodeReceived(queue, state, events);
  }
  const double seconds = ThreadSeconds() - start;
  const bool ok = events.ok && events.at == payload.size() && events.errors == 0 && queue.Empty();
  Report("device stream", payload.size(), seconds, ok);
  return ok;
}

bool SendQueue(const Bytes& payload) {
  CZuSendQueue queue;
  CZuSendChunkPool spare;
  Bytes sent;
  sent.reserve(payload.size() + payload.size() / 2);
  const double start = ThreadSeconds();
  for (std::size_t off = 0; off < payload.size(); off += 4096) {
    const int n = static_cast<int>(std::min<std::size_t>(4096, payload.size() - off));
    const Bytes frame = ZuChannelDataFrame(1, payload.data() + off, n);
    AppendToSendQueue(queue, frame.data(), static_cast<int>(frame.size()), &spare);
    // The socket takes what is queued every other send, as a write-ready event would.
    if ((off / 4096) % 2 == 1 || off + 4096 >= payload.size()) {
      while (!queue.empty()) {
        sent.insert(sent.end(), queue.front()->m_data, queue.front()->m_data + queue.front()->m_nLength);
        spare.Give(std::move(queue.front()));
        queue.pop_front();
      }
    }
  }
  const double seconds = ThreadSeconds() - start;
  // What the device reads back is the payload.
  CZuLinkState state;
  CZuReceiveQueue wire;
  wire.Append(sent.data(), sent.size());
  Collector events;
  events.expected = &payload;
  DecodeReceived(wire, state, events);
  const bool ok = events.ok && events.at == payload.size();
  Report("send queue", payload.size(), seconds, ok);
  return ok;
}

bool PortStream(const Bytes& payload) {
  // The escaped output stream with a line-settings notice every MB.
  Bytes stream;
  stream.reserve(payload.size() + payload.size() / 128);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    if (i % (1 << 20) == 0 && i > 0) {
      stream.insert(stream.end(), {0xFA, 0x01});
      stream.insert(stream.end(), kParameterNoticeLength, 0x55);
    }
    stream.push_back(payload[i]);
    if (payload[i] == 0xFA) stream.push_back(0x00);
  }
  Bytes pending;
  Bytes out;
  out.reserve(payload.size());
  int notices = 0;
  int errors = 0;
  const double start = ThreadSeconds();
  for (std::size_t off = 0; off < stream.size(); off += 65536) {
    const std::size_t n = std::min<std::size_t>(65536, stream.size() - off);
    pending.insert(pending.end(), stream.data() + off, stream.data() + off + n);
    for (const ComStreamEvent& ev : DecodeComStream(pending)) {
      if (ev.kind == ComStreamEvent::Payload) out.insert(out.end(), ev.data.begin(), ev.data.end());
      notices += ev.kind == ComStreamEvent::LineSettings;
      errors += ev.kind == ComStreamEvent::ProtocolError;
    }
  }
  const double seconds = ThreadSeconds() - start;
  const bool ok = out == payload && errors == 0 && notices == static_cast<int>((payload.size() - 1) >> 20);
  Report("port stream", payload.size(), seconds, ok);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t megabytes = 64;
  for (int i = 1; i + 1 < argc; i += 2)
    if (!std::strcmp(argv[i], "--mb")) megabytes = std::strtoul(argv[i + 1], nullptr, 10);
  std::printf("codec throughput, %zu MB per run, one thread\n", megabytes);
  bool ok = true;
  for (const bool dense : {false, true}) {
    g_pattern = dense ? "FA 1/5" : "FA 1/256";
    const Bytes payload = Payload(megabytes << 20, dense);
    ok &= DeviceStream(payload);
    ok &= SendQueue(payload);
    ok &= PortStream(payload);
  }
  return ok ? 0 : 1;
}
