// Face.ini's one rule, on generated files: whatever a user leaves in it, what a program writes
// reads back as the program read it, and is then taken as written (told nothing, kept aside
// never again); what it told was kept aside byte for byte before the first write.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "FaceIni.h"
#include "IniFile.h"
#include "LineNotes.h"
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
    CFaceIni first([&](const std::string& line, const std::string&) { told.push_back(line); }, t.prog);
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
    CFaceIni second([&](const std::string& line, const std::string&) { again.push_back(line); }, t.prog);
    EXPECT_EQ(again, std::vector<std::string>()) << ::testing::PrintToString(t.Read("Face.ini"));
    EXPECT_EQ(second.SkinStyle(), first.SkinStyle());
    EXPECT_EQ(second.ToolbarStyle(), first.ToolbarStyle());
    // The profile reader every other program uses agrees.
    CIniFile file(t.prog + "Face.ini");
    EXPECT_EQ(file.GetInt(CFaceIni::kSection, CFaceIni::kSkinStyle, 0), first.SkinStyle());
    EXPECT_EQ(file.GetInt(CFaceIni::kSection, CFaceIni::kToolbarStyle, 0), first.ToolbarStyle());
  }
}

// A file of more lines not taken than a pane has room for, up to more than the list keeps in full:
// a few are told as lines of their own, one line counts them all and carries the list, so that
// the notes of config.ini beside them stay in the pane and a file of a million lines costs a
// bounded text. The copy is still the file as left, and the write leaves every such line out.
TEST(FaceIni, ManyLinesNotTakenAreToldAsAFewAndOneLineThatCountsThemAll) {
  TestRoot t;
  const struct {
    std::size_t lines;
    std::string counting;  // how the line that counts them ends
    const char* more;      // what the list says of the lines past those it holds
  } cases[] = {
      {3, "", nullptr},
      {25,
       "shows all 25 with their line numbers and why. The next save of the look writes Face.ini from what was read.",
       nullptr},
      {velto::LineNotes::kKept + 7,
       "shows the first 10000 with their line numbers and why. The next save of the look writes Face.ini from what "
       "was read.",
       "\n... and 7 more lines after these are not taken as written either; the copy kept aside before the look is "
       "next saved holds them as written.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    std::filesystem::remove_all(t.prog);
    std::filesystem::create_directories(t.prog);
    std::string text = "[FaceSetting]\nSkinStyle=1\n";
    for (std::size_t i = 0; i < c.lines; ++i) text += "Shade" + std::to_string(i) + "=dark\n";
    t.Write("Face.ini", text);
    std::vector<std::pair<std::string, std::string>> told;
    CFaceIni face([&](const std::string& line, const std::string& detail) { told.emplace_back(line, detail); }, t.prog);
    const std::size_t shown = std::min(c.lines, velto::LineNotes::kShown);
    ASSERT_EQ(told.size(), shown + (c.counting.empty() ? 0 : 1));
    for (std::size_t i = 0; i < shown; ++i) {
      EXPECT_EQ(told[i].first, "Face.ini line " + std::to_string(3 + i) + ": \"Shade" + std::to_string(i) +
                                   "=dark\" is not read: [FaceSetting] holds only SkinStyle and ToolbarStyle; the "
                                   "next save of the look leaves it out.");
      EXPECT_EQ(told[i].second, "");
    }
    if (!c.counting.empty()) {
      const auto& [line, list] = told.back();
      EXPECT_EQ(line.rfind("Face.ini is not read as written: " + std::to_string(c.lines) +
                               " of its lines are not taken as written; the lines above name the first 3, and a "
                               "double-click on this line ",
                           0),
                0u)
          << line;
      EXPECT_TRUE(line.size() >= c.counting.size() &&
                  line.compare(line.size() - c.counting.size(), std::string::npos, c.counting) == 0)
          << line;
      const std::size_t listed = std::min(c.lines, velto::LineNotes::kKept);
      EXPECT_NE(list.find("\nFace.ini line " + std::to_string(2 + listed) + ": \"Shade" + std::to_string(listed - 1) +
                          "=dark\" is not read"),
                std::string::npos);
      EXPECT_EQ(list.find("\nFace.ini line " + std::to_string(3 + listed) + ": "), std::string::npos);
      if (c.more) {
        EXPECT_NE(list.find(c.more), std::string::npos) << list.substr(list.size() - 300);
      }
    }
    told.clear();
    ASSERT_TRUE(face.Write(CFaceIni::kToolbarStyle, 2));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].first,
              "Face.ini is not read as written (the lines above say where): a copy as you left it is kept as "
              "Face.ini.damaged, and Face.ini is written from what was read.");
    EXPECT_EQ(t.Read("Face.ini.damaged"), text);
    EXPECT_EQ(t.Read("Face.ini"), "[FaceSetting]\nSkinStyle=1\nToolbarStyle=2\n");
  }
}

}  // namespace
