// The output-stream decoder as a table: stream bytes in, events and kept bytes out.
#include "BridgeFakes.h"
#include "ComStreamDecoder.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// One line per event: "P <hex>" payload, "S" line settings, "E" protocol error.
std::string Describe(const std::vector<ComStreamEvent>& events) {
  // Events are joined with " | " in order, so "E | P 05" means an error followed by a payload. An
  // empty event list gives "", which the table uses for "no events".
  std::string s;
  for (const auto& e : events) {
    if (!s.empty()) s += " | ";
    switch (e.kind) {
      case ComStreamEvent::Payload: s += "P " + Hex(e.data); break;
      case ComStreamEvent::LineSettings: s += "S"; break;
      case ComStreamEvent::ProtocolError: s += "E"; break;
    }
  }
  return s;
}

// The body of a line-settings notice: n bytes, all set to fill. The table uses 80 bytes, the
// length the decoder expects when no length is passed. With fill 0xFA, the body looks like escapes
// and checks that those bytes are skipped rather than decoded.
Bytes Notice(std::size_t n, BYTE fill = 0x55) { return Bytes(n, fill); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A null kept means the bytes left in pending are not compared for that case.
struct DecodeCase {
  const char* name;
  Bytes in;
  const char* events;
  const char* kept;
};

TEST(ComStreamDecoder, Table) {
  // The rules the table encodes: FA 00 is one literal FA. FA 01 opens a notice whose fixed-length
  // body is swallowed. FA followed by any other byte is an error, and that byte stays as payload.
  // For example, FA FA 00 gives an error for the first FA, then FA 00 decodes to FA. A trailing FA
  // or FA 01 has no partner yet and stays in pending.
  const DecodeCase cases[] = {
      {"plain", B({0x41, 0x42}), "P 41 42", ""},
      {"escaped FA in the middle", B({0x41, 0xFA, 0x00, 0x42}), "P 41 FA 42", ""},
      {"only escaped FAs", B({0xFA, 0x00, 0xFA, 0x00}), "P FA FA", ""},
      {"trailing FA is kept", B({0x41, 0xFA}), "P 41", "FA"},
      {"lone FA", B({0xFA}), "", "FA"},
      {"bad escape logs and keeps the byte", B({0xFA, 0x05}), "E | P 05", ""},
      {"FA FA 00: one error, one FA", B({0xFA, 0xFA, 0x00}), "E | P FA", ""},
      {"FA FA at the end keeps the second", B({0x41, 0xFA, 0xFA}), "E | P 41", "FA"},
      {"notice alone", Cat({B({0xFA, 0x01}), Notice(80)}), "S", ""},
      {"notice between data flushes around it", Cat({B({0x41, 0xFA, 0x01}), Notice(80), B({0x42})}), "P 41 | S | P 42",
       ""},
      {"notice bytes are not decoded", Cat({B({0xFA, 0x01}), Notice(80, 0xFA), B({0x43})}), "S | P 43", ""},
      {"partial notice is kept with its escape", Cat({B({0x41, 0xFA, 0x01}), Notice(30)}), "P 41", nullptr},
      {"FA 01 at the very end", B({0x41, 0xFA, 0x01}), "P 41", "FA 01"},
      {"two notices", Cat({B({0xFA, 0x01}), Notice(80), B({0xFA, 0x01}), Notice(80)}), "S | S", ""},
  };
  for (const auto& c : cases) {
    // DecodeComStream removes what it decoded from its argument and leaves an unfinished tail
    // there, so each case works on a copy.
    Bytes pending = c.in;
    const auto events = DecodeComStream(pending);
    EXPECT_EQ(Describe(events), c.events) << c.name;
    // The partial-notice case leaves 32 bytes, which the next test checks one by one.
    if (c.kept) {
      EXPECT_EQ(Hex(pending), c.kept) << c.name;
    }
  }
}

TEST(ComStreamDecoder, PartialNoticeCompletesOnTheNextPass) {
  Bytes pending = Cat({B({0x41, 0xFA, 0x01}), Notice(30)});
  EXPECT_EQ(Describe(DecodeComStream(pending)), "P 41");
  // 41 is flushed as payload. The 32 kept bytes are the two escape bytes FA 01 plus the 30 body
  // bytes received so far.
  ASSERT_EQ(pending.size(), 32u);
  EXPECT_EQ(pending[0], 0xFA);
  EXPECT_EQ(pending[1], 0x01);
  const Bytes rest = Cat({Notice(50), B({0x42, 0xFA, 0x00})});
  pending.insert(pending.end(), rest.begin(), rest.end());
  // 30 + 50 = 80 completes the notice. Then 42 and FA 00 decode to "42 FA", and nothing is left
  // over.
  EXPECT_EQ(Describe(DecodeComStream(pending)), "S | P 42 FA");
  EXPECT_TRUE(pending.empty());
}

TEST(ComStreamDecoder, ShortNoticeLengthOfOlderSystems) {
  Bytes pending = Cat({B({0xFA, 0x01}), Notice(28), B({0x44})});
  // With a notice length of 28, exactly the 28 fill bytes form the body, so 44 is payload.
  EXPECT_EQ(Describe(DecodeComStream(pending, 28)), "S | P 44");
}

// Every split of a stream into two passes gives the same payload bytes and the same events.
TEST(ComStreamDecoder, AnySplitGivesTheSameResult) {
  // Decoded, this gives 41, then FA from FA 00, then an error plus 07 from FA 07, then 42, then
  // one notice, then FA FA from two FA 00 pairs, then 43.
  const Bytes stream =
      Cat({B({0x41, 0xFA, 0x00, 0xFA, 0x07, 0x42, 0xFA, 0x01}), Notice(80), B({0xFA, 0x00, 0xFA, 0x00, 0x43})});
  // The cut runs from 0 through stream.size(), so both an empty first pass and an empty second
  // pass are covered.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    Bytes pending(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
    auto events = DecodeComStream(pending);
    pending.insert(pending.end(), stream.begin() + static_cast<std::ptrdiff_t>(cut), stream.end());
    auto more = DecodeComStream(pending);
    events.insert(events.end(), more.begin(), more.end());
    // After the second pass the whole stream has arrived, so any escape or notice held back at the
    // cut must have been completed.
    EXPECT_TRUE(pending.empty()) << cut;
    Bytes payload;
    int settings = 0, errors = 0;
    for (const auto& e : events) {
      payload.insert(payload.end(), e.data.begin(), e.data.end());
      settings += e.kind == ComStreamEvent::LineSettings;
      errors += e.kind == ComStreamEvent::ProtocolError;
    }
    EXPECT_EQ(Hex(payload), "41 FA 07 42 FA FA 43") << cut;
    EXPECT_EQ(settings, 1) << cut;
    EXPECT_EQ(errors, 1) << cut;
  }
}

// Long runs are copied whole and escapes close together are decoded a byte at a time: whatever the
// share of escapes and wherever the reads cut, the payload comes back and each notice is seen once.
TEST(ComStreamDecoder, PayloadOfAnyEscapeShareComesBackInAnyReadSize) {
  std::mt19937 rng(5);
  for (const int escapesIn100 : {0, 1, 20, 50, 100}) {
    Bytes payload(3000);
    for (auto& b : payload) {
      const auto x = static_cast<int>(rng() % 100);
      // x below the share gives 0xFA. Otherwise, x values that are multiples of ten give 0x00 and
      // the rest give a random byte, which may itself be FA and is escaped below all the same.
      b = x < escapesIn100 ? 0xFA : (x % 10 == 0 ? 0x00 : static_cast<BYTE>(rng()));
    }
    Bytes stream;
    for (std::size_t i = 0; i < payload.size(); ++i) {
      // A notice goes in before payload indexes 999, 1999 and 2999, which is why three settings
      // events are expected. The notices are filled with FA so that they look like escapes.
      if (i % 1000 == 999) stream = Cat({stream, B({0xFA, 0x01}), Notice(80, 0xFA)});
      stream.push_back(payload[i]);
      // Every FA in the payload is written as FA 00, so a correct decoder reports no errors.
      if (payload[i] == 0xFA) stream.push_back(0x00);
    }
    // Read sizes range from single bytes up to more than the whole stream, which is then decoded
    // in one pass.
    for (const std::size_t read : {1, 2, 17, 255, 4096, 100000}) {
      Bytes pending;
      Bytes out;
      int settings = 0;
      int errors = 0;
      // Each read is appended to pending and decoded at once. Bytes the decoder holds back carry
      // over to the next read.
      for (std::size_t at = 0; at < stream.size(); at += read) {
        pending.insert(pending.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                       stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + read)));
        for (const auto& e : DecodeComStream(pending)) {
          out.insert(out.end(), e.data.begin(), e.data.end());
          settings += e.kind == ComStreamEvent::LineSettings;
          errors += e.kind == ComStreamEvent::ProtocolError;
        }
      }
      EXPECT_TRUE(out == payload) << escapesIn100 << "% escapes, reads of " << read;
      EXPECT_EQ(settings, 3) << escapesIn100 << "% escapes, reads of " << read;
      EXPECT_EQ(errors, 0) << escapesIn100 << "% escapes, reads of " << read;
      EXPECT_TRUE(pending.empty()) << escapesIn100 << "% escapes, reads of " << read;
    }
  }
}

}  // namespace
