// The output-stream escape and the line-settings layouts, as byte tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <termios.h>
#include <vector>

#include "LineSettings.h"
#include "OutputStream.h"

namespace velto::driverhost {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Drain(OutputStream& s, std::size_t chunk) {
  Bytes all, part(chunk);
  while (std::size_t n = s.Read(part.data(), chunk)) all.insert(all.end(), part.begin(), part.begin() + n);
  return all;
}

TEST(OutputStream, EscapesDataAndMarksNotices) {
  struct Case {
    const char* name;
    Bytes data;
    Bytes expected;
  };
  const Case cases[] = {
      {"plain", {0x41, 0x42}, {0x41, 0x42}},
      {"escape in the middle", {0x41, 0xFA, 0x42}, {0x41, 0xFA, 0x00, 0x42}},
      {"escapes at both ends", {0xFA, 0x01, 0xFA}, {0xFA, 0x00, 0x01, 0xFA, 0x00}},
      {"run of escapes", {0xFA, 0xFA}, {0xFA, 0x00, 0xFA, 0x00}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    OutputStream s(1024);
    s.AppendData(c.data.data(), c.data.size());
    EXPECT_EQ(s.Size(), c.expected.size()) << c.name;
    EXPECT_EQ(Drain(s, 3), c.expected) << c.name;
  }

  // A notice goes between the data written before and after it, unescaped.
  OutputStream s(1024);
  const Bytes before = {0x10}, notice = {0xFA, 0x01, 0x02}, after = {0x20};
  s.AppendData(before.data(), before.size());
  s.AppendNotice(notice.data(), notice.size());
  s.AppendData(after.data(), after.size());
  EXPECT_EQ(Drain(s, 2), (Bytes{0x10, 0xFA, 0x01, 0xFA, 0x01, 0x02, 0x20}));
}

TEST(OutputStream, PartialReadsKeepOrderAcrossLaterAppendsAndReportFull) {
  OutputStream s(8);
  Bytes first(6), second = {0xFA, 7};
  for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<std::uint8_t>(i);
  s.AppendData(first.data(), first.size());
  EXPECT_FALSE(s.Full());
  std::uint8_t out[4];
  ASSERT_EQ(s.Read(out, 4), 4u);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0, 1, 2, 3}));
  s.AppendData(second.data(), second.size());
  s.AppendData(first.data(), first.size());
  // 2 left + 3 + 6 = 11: over the limit, yet nothing was refused.
  EXPECT_TRUE(s.Full());
  EXPECT_EQ(Drain(s, 5), (Bytes{4, 5, 0xFA, 0x00, 7, 0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(s.Empty());
  EXPECT_FALSE(s.Full());
}

std::uint32_t Get32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A reader that hands out a stream in pieces knows after each whether it stands inside a unit,
// and how much of it is still to come.
TEST(OutputStream, UnitsAreFollowedAcrossPiecesOfEveryCut) {
  struct Case {
    const char* name;
    Bytes stream;
    std::size_t noticeSize;
  };
  const Case cases[] = {
      {"data bytes", {0x41, 0x42, 0x43}, 80},
      {"escapes", {0xFA, 0x00, 0x41, 0xFA, 0x00, 0xFA, 0x00}, 80},
      {"a notice between bytes", {0x41, 0xFA, 0x01, 0xFA, 0x01, 0xFA, 0x00, 0x42}, 4},
      {"notices back to back", {0xFA, 0x01, 1, 2, 3, 0xFA, 0x01, 0xFA, 0xFA, 0xFA}, 3},
  };
  for (const Case& c : cases) {
    // Where each unit ends, found by walking the stream.
    std::vector<bool> endsUnit(c.stream.size(), false);
    for (std::size_t i = 0; i < c.stream.size();) {
      const std::size_t size = c.stream[i] != kEscape ? 1 : c.stream[i + 1] == kNoticeMark ? 2 + c.noticeSize : 2;
      i += size;
      endsUnit[i - 1] = true;
    }
    for (std::size_t piece = 1; piece <= c.stream.size(); ++piece) {
      StreamUnits units(c.noticeSize);
      for (std::size_t at = 0; at < c.stream.size(); at += piece) {
        const std::size_t n = std::min(piece, c.stream.size() - at);
        units.Pass(c.stream.data() + at, n);
        const std::size_t last = at + n - 1;
        EXPECT_EQ(units.Open(), !endsUnit[last]) << c.name << ", pieces of " << piece << ", after byte " << last;
        if (!units.Open()) continue;
        // What is left is known once the unit's kind is: after its escape byte alone, one more.
        std::size_t end = last;
        while (!endsUnit[end]) ++end;
        const std::size_t left = end - last;
        EXPECT_EQ(units.Left(), c.stream[last] == kEscape && (last == 0 || endsUnit[last - 1]) ? 1 : left)
            << c.name << ", pieces of " << piece << ", after byte " << last;
      }
    }
  }
}

TEST(LineSettings, NoticeAndBlocksCarryTheSettingsWhereReadersLook) {
  const LineSettings s{19200, 7, 2, 1};

  std::uint8_t notice[80];
  ASSERT_EQ(MakeNotice(s, false, notice), 80u);
  // The NT notice is _COM_GET_PARAMETER without its ComNum.
  EXPECT_EQ(Get32(notice), 19200u);
  EXPECT_EQ(notice[28], 1);  // stop bits
  EXPECT_EQ(notice[29], 2);  // parity
  EXPECT_EQ(notice[30], 7);  // data bits

  std::uint8_t block[84];
  std::memset(block, 0xEE, sizeof block);
  block[0] = 5;
  FillComGetParameter(s, block);
  EXPECT_EQ(Get32(block), 0xEEEEEE05u) << "ComNum stays";
  EXPECT_EQ(Get32(block + 4), 19200u);
  EXPECT_EQ(block[32], 1);
  EXPECT_EQ(block[33], 2);
  EXPECT_EQ(block[34], 7);

  // 9x: a DCB, in the notice and at byte 4 of _DEV_PARAM.
  std::uint8_t dcb[28];
  ASSERT_EQ(MakeNotice(s, true, dcb), 28u);
  EXPECT_EQ(Get32(dcb), 28u);
  EXPECT_EQ(Get32(dcb + 4), 19200u);
  EXPECT_EQ(dcb[18], 7);
  EXPECT_EQ(dcb[19], 2);
  EXPECT_EQ(dcb[20], 1);
  std::uint8_t dev[32] = {3};
  FillDevParam(s, dev);
  EXPECT_EQ(dev[0], 3);
  EXPECT_EQ(Get32(dev + 8), 19200u);
  EXPECT_EQ(dev[22], 7);
  EXPECT_EQ(dev[23], 2);
  EXPECT_EQ(dev[24], 1);
}

TEST(LineSettings, WhatAPtyShowsOfTheApplicationsSettings) {
  // After the pty's own change (8 data bits, no parity enable) only PARODD, CMSPAR and CSTOPB
  // tell anything beside the speed.
  struct Case {
    tcflag_t cflag;
    std::uint32_t baud;
    LineSettings expected;
  };
  const Case cases[] = {
      {CS8, 9600, {9600, 8, 0, 0}},
      {CS8 | CSTOPB, 19200, {19200, 8, 0, 2}},
      {CS8 | PARODD, 115200, {115200, 8, 1, 0}},
      {CS8 | PARODD | CMSPAR, 4800, {4800, 8, 3, 0}},
      {CS8 | CMSPAR, 2400, {2400, 8, 4, 0}},
      {CS7 | PARENB, 9600, {9600, 7, 2, 0}},
      {CS8, 250000, {250000, 8, 0, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SettingsFromPty(PtyLineView{c.baud, c.cflag}), c.expected) << std::hex << c.cflag;
}

}  // namespace
}  // namespace velto::driverhost
