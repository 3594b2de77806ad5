/*
 * Reads Face.ini once per object and writes it back under one rule. The constructor reads both
 * values and then lets Judge walk the file's line account. Each line that is not taken as written
 * is told, and a replacement text is prepared without those lines and with the values as read,
 * which puts the object in the Told state. Write in Told keeps a copy of the original aside once,
 * writes the prepared text with the new key, and moves to AsWritten, where keys are written one at
 * a time; Kept refuses every write. g_told is shared by all objects, so the same path and reason
 * is told once per process.
 */
#include "FaceIni.h"

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "CaseInsensitive.h"
#include "IniAccount.h"
#include "IniFile.h"
#include "LineNotes.h"
#include "PrintableText.h"
#include "StoredFile.h"
#include "TellOnce.h"

namespace {

using velto::ini::Account;
using velto::ini::Line;

// A program reads Face.ini again for each window it makes, and writes it at every look chosen.
velto::TellOnce g_told;

// Ends the reason of every line Judge marks in leaveOut.
constexpr const char* kLeftOut = "; the next save of the look leaves it out.";

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

bool IsFaceKey(const std::string& name) {
  return velto::EqualNoCase(name, CFaceIni::kSkinStyle) || velto::EqualNoCase(name, CFaceIni::kToolbarStyle);
}

// What the read does not take as written: one line to tell each, the lines a rewrite leaves out,
// and the keys it writes as they were read.
struct Judgement {
  velto::LineNotes notes;
  std::vector<bool> leaveOut;  // by line index
  std::vector<std::pair<std::string, std::optional<std::string>>> asRead;
};

// The checks run in order, and the first that fails gives the line's reason. A first SkinStyle or
// ToolbarStyle in the first [FaceSetting] is never left out; when its text differs from the
// integer read ("+7" read as 7), it is only noted and added to asRead.
Judgement Judge(const Account& account, const std::string& file, int skinStyle, int toolbarStyle) {
  Judgement j;
  j.leaveOut.assign(account.lines.size(), false);
  const int section = account.FindSection(CFaceIni::kSection);
  const Account::KeyIndex firstKeys = section >= 0 ? account.FirstKeys(section) : Account::KeyIndex{};
  auto number = [&](int index) { return std::to_string(account.lines[static_cast<std::size_t>(index)].number); };
  for (std::size_t i = 0; i < account.lines.size(); ++i) {
    const Line& line = account.lines[i];
    // Blank lines, comments and the first [FaceSetting] header are taken as written and need no
    // note.
    if (line.kind == Line::Blank || line.kind == Line::Comment) continue;
    if (line.kind == Line::Header && static_cast<int>(i) == section) continue;
    const std::string at = file + " line " + std::to_string(line.number) + ": \"" + PrintableText(line.text) + "\" ";
    std::string why;
    if (line.kind == Line::Untaken) {
      why = "is not read: " + line.why + kLeftOut;
    } else if (line.kind == Line::Header) {
      why = velto::EqualNoCase(line.name, CFaceIni::kSection)
                ? "opens [" + std::string(CFaceIni::kSection) + "] again (first at line " + number(section) +
                      "); only the first is read" + kLeftOut
                : std::string("names a section that no program reads") + kLeftOut;
    } else if (line.owner < 0) {
      why = std::string("stands above every section header, so it is not read") + kLeftOut;
    } else if (const Line& head = account.lines[static_cast<std::size_t>(line.owner)]; head.kind != Line::Header) {
      why = "is not read: it stands under line " + number(line.owner) + ", which is no section header" + kLeftOut;
    } else if (line.owner != section) {
      why =
          velto::EqualNoCase(head.name, CFaceIni::kSection)
              ? "is not read: it is under the [" + std::string(CFaceIni::kSection) + "] of line " + number(line.owner) +
                    ", which stands again" + kLeftOut
              : "is not read: it is in [" + PrintableText(head.name) + "], a section that no program reads" + kLeftOut;
    } else if (!IsFaceKey(line.name)) {
      why = "is not read: [" + std::string(CFaceIni::kSection) + "] holds only " + CFaceIni::kSkinStyle + " and " +
            CFaceIni::kToolbarStyle + kLeftOut;
    } else if (const int first = firstKeys.at(line.name); first != static_cast<int>(i)) {
      why = "is not read: " + PrintableText(line.name) + " stands earlier (line " + number(first) +
            ") and only the first is read" + kLeftOut;
    } else {
      const int value = velto::EqualNoCase(line.name, CFaceIni::kSkinStyle) ? skinStyle : toolbarStyle;
      const std::string written = std::to_string(value);
      // A value that already reads back as it is written is taken as written.
      if (line.value == written) continue;
      j.notes.Add(at + "is read as " + PrintableText(line.name) + "=" + written +
                  "; the next save of the look writes that.");
      j.asRead.emplace_back(line.name, written);
      continue;
    }
    j.notes.Add(at + why);
    j.leaveOut[i] = true;
  }
  return j;
}

}  // namespace

CFaceIni::CFaceIni(Tell tell, const std::string& folder)
    : m_tell(std::move(tell)), m_path(velto::ResolvePathNoCase(folder + "Face.ini")) {
  m_name = FileName(m_path);
  velto::StoredRead read = velto::ReadStoredFile(m_path);
  // An unreadable file is never written in this run, and its reason is told once per path.
  if (read.status == velto::StoredRead::Unreadable) {
    m_state = State::Kept;
    if (g_told.First(m_path, read.reason))
      Say(m_name + " cannot be read (" + read.reason +
          "); the look starts from its defaults, and the look chosen is not saved to it.");
    return;
  }
  // The values are taken from whatever data the read returned; lines are judged only when the read
  // is ok.
  CIniFile values = CIniFile::InMemory(read.data);
  m_nSkinStyle = values.GetInt(kSection, kSkinStyle, 0);
  m_nToolbarStyle = values.GetInt(kSection, kToolbarStyle, 0);
  if (!read.ok()) return;
  // The account comes from the same CIniFile the values were read from, so its line indexes match
  // what Judge reports.
  Account account = *values.GetAccount();  // the lines the values were just read from
  Judgement judged = Judge(account, m_name, m_nSkinStyle, m_nToolbarStyle);
  if (judged.notes.empty()) return;
  // A few notes of their own, then one line that counts them all and opens the whole list: a file
  // of a million such lines costs a bounded text, and leaves room for the notes of other files.
  for (const std::string& note : judged.notes.Shown()) Say(note);
  if (judged.notes.Counted())
    Say(judged.notes.CountingLine(m_name, "The next save of the look writes " + m_name + " from what was read."),
        judged.notes.List(m_name, "the copy kept aside before the look is next saved", ""));
  // Drops the lines that were told; the moved-from entries are discarded along with the old
  // vector.
  std::vector<Line> kept;
  for (std::size_t i = 0; i < account.lines.size(); ++i)
    if (!judged.leaveOut[i]) kept.push_back(std::move(account.lines[i]));
  account.lines = std::move(kept);
  m_rewritten = velto::ini::SetValues(account.Text(), kSection, judged.asRead);
  // The bytes are kept for the copy aside, and the stamp lets the write notice an edit made after
  // this read.
  m_read = std::move(read.data);
  m_stamp = read.stamp;
  m_state = State::Told;
}

bool CFaceIni::Write(const char* key, int value) {
  switch (m_state) {
    case State::Kept: return false;
    case State::AsWritten: {
      // A start writes both keys back: a file that holds them already is left alone, as the user
      // spaced and spelled it.
      CIniFile file(m_path);
      // The comparison is by text: the stored value is left alone only when it equals the decimal
      // form exactly.
      if (file.GetString(kSection, key, "") == std::to_string(value)) return true;
      return file.WriteInt(kSection, key, value) != 0;
    }
    case State::Told: break;
  }
  // The copy is kept once per object; after that m_read is freed, because it is not needed again.
  if (!m_bCopyKept) {
    std::string kept, why;
    // If no copy can be kept, the object turns Kept and writes nothing more in this run.
    if (!velto::CopyAside(m_path, ".damaged", m_read, &kept, &why)) {
      m_state = State::Kept;
      Say(m_name + " is not read as written, and a copy as you left it could not be kept aside (" + why +
          "); it is left as it is, and the look chosen is not saved to it.");
      return false;
    }
    m_bCopyKept = true;
    m_read.clear();
    Say(m_name + " is not read as written (the lines above say where): a copy as you left it is kept as " +
        FileName(kept) + ", and " + m_name + " is written from what was read.");
  }
  // m_rewritten builds up, so a later write in Told still carries the keys set before it.
  m_rewritten = velto::ini::SetValue(m_rewritten, kSection, key, std::to_string(value).c_str());
  velto::StoredWriteOptions options;
  options.seen = &m_stamp;  // an edit made since the read is kept aside too, never lost unseen
  std::string changed, why;
  options.keptChanged = &changed;
  const bool written = velto::WriteStoredFile(m_path, m_rewritten, options, &why);
  if (!changed.empty())
    Say(m_name + " was changed since it was read; that version is kept as " + FileName(changed) + ".");
  // After a failed write the state stays Told and m_rewritten is kept, so the next write retries
  // with this key included.
  if (!written) {
    if (g_told.First(m_path, why))
      Say(m_name + " could not be written (" + why + "); the next look chosen tries again.");
    return false;
  }
  // From here on, each write changes a single key through CIniFile, and the prepared text is no
  // longer needed.
  m_state = State::AsWritten;
  m_rewritten.clear();
  return true;
}
