// Face.ini's one rule, on generated files: whatever a user leaves in it, what a program writes
// reads back as the program read it, and is then taken as written (told nothing, kept aside
// never again); what it told was kept aside byte for byte before the first write.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "FaceIni.h"
#include "IniFile.h"
#include "TestRoot.h"

namespace {

// Lines a hand-edited Face.ini may hold, the troublesome ones above all.
const char* const kLines[] = {"[FaceSetting]",
                              "[facesetting] ; the look",
                              "[ FaceSetting ]",
                              "[Other]",
                              "[FaceSetting",
                              "[FaceSetting}",
                              "x[FaceSetting]",
                              "SkinStyle=1",
                              "SkinStyle=+7",
                              "skinstyle = 3",
                              "SkinStyle=",
                              "SkinStyle=\"2\"",
                              "SkinStyle=99999999999",
                              "SkinStyle=-1",
                              "SkinStyle=1;two",
                              "ToolbarStyle=2",
                              "TOOLBARSTYLE=Office",
                              "Toolbar=3",
                              "=5",
                              "free text",
                              "; a comment",
                              "# a comment",
                              "/* a block",
                              "*/",
                              "/* a */ SkinStyle=2",
                              "",
                              "   ",
                              "SkinStyle=1\x1a",
                              "\x1b[0m[FaceSetting]",
                              "ToolbarStyle=3 */"};
const char* const kEnds[] = {"\n", "\r\n", "\r"};

// A file as a user may leave it: in UTF-8 (with its mark or without), or saved as "Unicode" in
// either byte order, now and then with an odd last byte (half a character).
std::string MakeFaceIni(std::mt19937& rng) {
  const unsigned encoding = rng() % 8;
  std::string text = encoding == 0 ? "\xEF\xBB\xBF" : "";
  const std::size_t lines = rng() % 9;
  for (std::size_t i = 0; i < lines; ++i) {
    text += kLines[rng() % std::size(kLines)];
    if (rng() % 16 == 0) text += '\0';
    if (i + 1 < lines || rng() % 2 == 0) text += kEnds[rng() % std::size(kEnds)];
  }
  if (encoding < 6) return text;
  const bool bigEndian = encoding == 7;
  std::string file = (bigEndian ? "\xFE\xFF" : "\xFF\xFE") +
                     velto_test::Utf16Bytes(std::u16string(text.begin(), text.end()), bigEndian);
  if (rng() % 2 == 0) file += 'x';
  return file;
}

TEST(FaceIni, WhatAStartWritesReadsBackAsReadAndIsTakenAsWritten) {
  TestRoot t;
  for (unsigned seed = 1; seed <= 250; ++seed) {
    std::mt19937 rng(seed);
    const std::string text = MakeFaceIni(rng);
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + ::testing::PrintToString(text));
    std::filesystem::remove_all(t.prog);
    std::filesystem::create_directories(t.prog);
    t.Write("Face.ini", text);

    std::vector<std::string> told;
    CFaceIni first([&](const std::string& line) { told.push_back(line); }, t.prog);
    EXPECT_TRUE(told.empty() || !t.Exists("Face.ini.damaged")) << "kept aside before any write";
    // As Quintaro's start writes both keys back; as a test tool writes one when a look is chosen.
    if (seed % 3 != 1) {
      ASSERT_TRUE(first.Write(CFaceIni::kSkinStyle, first.SkinStyle()));
    }
    if (seed % 3 != 2) {
      ASSERT_TRUE(first.Write(CFaceIni::kToolbarStyle, first.ToolbarStyle()));
    }
    if (told.empty()) {
      EXPECT_FALSE(t.Exists("Face.ini.damaged"));
    } else {
      EXPECT_EQ(t.Read("Face.ini.damaged"), text);
    }

    std::vector<std::string> again;
    CFaceIni second([&](const std::string& line) { again.push_back(line); }, t.prog);
    EXPECT_EQ(again, std::vector<std::string>()) << ::testing::PrintToString(t.Read("Face.ini"));
    EXPECT_EQ(second.SkinStyle(), first.SkinStyle());
    EXPECT_EQ(second.ToolbarStyle(), first.ToolbarStyle());
    // The profile reader every other program uses agrees.
    CIniFile file(t.prog + "Face.ini");
    EXPECT_EQ(file.GetInt(CFaceIni::kSection, CFaceIni::kSkinStyle, 0), first.SkinStyle());
    EXPECT_EQ(file.GetInt(CFaceIni::kSection, CFaceIni::kToolbarStyle, 0), first.ToolbarStyle());
  }
}

}  // namespace
