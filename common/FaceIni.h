// Face.ini, the look of the windowed programs: [FaceSetting] SkinStyle and ToolbarStyle in the
// program folder. One reader and writer for Quintaro and both test tools, so that all of them judge
// a hand-edited file by one rule. Window thread.
//
// The rule: every line of the file is taken as written (blank, comment, the first [FaceSetting],
// its first SkinStyle and ToolbarStyle whose values a write gives back as they stand), or told
// when the file is read, with its number and why (the first few as lines of their own, then one
// line that counts them all and carries the whole list: LineNotes): a line the line account cannot
// take, a section or key the programs do not read, a key or section that stands again, a value
// written back otherwise (SkinStyle=+7 is read and written as 7). Before a file with such lines is
// first written, a copy as the user left it is kept aside (Face.ini.damaged, then .1, .2, ...; a
// copy that holds those bytes already is named instead) and the write starts from what was read:
// the lines told are left out and the values written as read, so the next start finds the file as
// written and says nothing. A file read as written is written one key at a time, every other line
// as it was, and not at all when the key holds the value already. A file that is there but cannot
// be read is told and never written.
#pragma once

#include <functional>
#include <string>

#include "AppDir.h"
#include "StoredFile.h"

class CFaceIni {
 public:
  static constexpr const char* kSection = "FaceSetting";
  static constexpr const char* kSkinStyle = "SkinStyle";
  static constexpr const char* kToolbarStyle = "ToolbarStyle";

  // Gets each line the program must tell (the file, what is wrong, what the program does), and the
  // longer text the line stands for (empty for most): the whole list of the lines not taken as
  // written comes with the line that counts them (LineNotes).
  using Tell = std::function<void(const std::string& line, const std::string& detail)>;

  // Reads Face.ini of folder, found there without regard to letter case ("face.ini" is the same
  // file); tells what it must at once.
  explicit CFaceIni(Tell tell, const std::string& folder = GetAppDir());

  // The values read; 0 for a key that is missing.
  int SkinStyle() const { return m_nSkinStyle; }
  int ToolbarStyle() const { return m_nToolbarStyle; }

  // Writes key (kSkinStyle or kToolbarStyle) as value under [FaceSetting], by the rule above.
  // False when nothing was written: the file could not be read, or could not be kept aside (told
  // once), or the write failed.
  bool Write(const char* key, int value);

 private:
  enum class State {
    AsWritten,  // read as written, or absent: written one key at a time
    Told,       // lines were told: the first write keeps a copy aside and starts from what was read
    Kept,       // never written in this run (unreadable, or its copy could not be kept aside)
  };

  void Say(const std::string& line, const std::string& detail = {}) const { m_tell(line, detail); }

  Tell m_tell;
  std::string m_path;
  std::string m_name;  // the file's name in the lines told
  State m_state = State::AsWritten;
  std::string m_read;        // Told: the bytes read, for the copy
  velto::FileStamp m_stamp;  // Told: the version read
  bool m_bCopyKept = false;
  std::string m_rewritten;  // Told: what a first write starts from
  int m_nSkinStyle = 0;
  int m_nToolbarStyle = 0;
};
