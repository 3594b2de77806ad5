// CIniFile: a private-profile (INI) file accessor shared by every program of the system.
// It holds one path and nothing else; every call opens, reads or rewrites the file and closes it,
// so two accessors on one file never disagree. Window thread of each program (no lock inside).
//
// The rules are those of the Windows private-profile functions: section and key names match
// without regard to letter case and surrounding blanks; lines that start with ';' are comments;
// the first of two equal keys wins; an integer is the leading decimal number of the value (the
// default only when the key is absent or empty); a write changes the one line of its key (or adds
// the key at the end of its section, or the section at the end of the file) and leaves every other
// line as it was (unless a write watch has it start from what the program took of the file:
// WriteWatch::rewrite). Every operation reads the text through the one account of its lines
// (IniAccount.h), so where a comment, a block comment or a section ends is the same for the value
// look-ups, the key scan and the writes, and the same as for the private-profile functions. A file
// is looked up without regard to letter case in its folder when the exact name is absent
// ("face.ini" finds "Face.ini"). A file saved as UTF-16 with its byte-order mark is read as the
// text it holds (names and values come back in UTF-8) and written back in UTF-16. Writes go to a
// temporary file that is flushed and renamed over the old one, so a failed write leaves the old
// file whole.
//
// An accessor made by InMemory holds a text instead of a path: the same reads and writes on a
// string (a program builds there what its save would write, to compare it with what was read).
//
// While the path is empty (and the accessor holds no text) every operation does nothing and
// returns 0, an empty text, or 2 for GetKeyName.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CaseInsensitive.h"
#include "IniAccount.h"
#include "PathNoCase.h"
#include "StoredFile.h"
#include "WinTypes.h"

class CIniFile {
 public:
  CIniFile();
  explicit CIniFile(const std::string& path);
  virtual ~CIniFile();

  // An accessor on a text in memory (see above).
  static CIniFile InMemory(std::string text = {});
  // The text an InMemory accessor holds now.
  const std::string& Text() const;

  void SetFileName(const std::string& path);
  const std::string& GetFileName() const { return m_strFileName; }
  // The kind of stored file the path names (StoredFile.h): the most its reads take and its
  // writes leave. Settings unless set.
  void SetStoredKind(velto::StoredKind kind) { m_kind = kind; }

  // For a file the program rewrites while its user may edit it too (config.ini): one record that
  // every write through this accessor and its copies goes by, so that no write of the program's
  // replaces an edit made meanwhile unseen, and what the writes did is told in one place.
  struct WriteWatch {
    // The version the program last read or wrote (exists false: it saw none). A write that finds
    // another one there keeps that version's bytes aside first (name.changed, numbered), then
    // writes; every write the program makes moves it on, so its own writes never count as edits.
    velto::FileStamp seen;
    // Set: every write is refused with this reason and nothing is written (a file the program
    // decided at its start not to replace).
    std::string refusal;
    // What one write did that its program must tell.
    struct Told {
      std::string kept;     // a changed version kept aside before the write: the copy's path
      std::string why;      // the write failed, as GetWriteError gives it; empty: it was done
      // The write replaced the whole text (WriteText). Otherwise it changed keys of the text it
      // found, so an edit it kept aside stays in the file, not read by the program.
      bool whole = false;
      // A whole write that left out such an edit, which a key write before it had kept in the
      // file: the path of that edit's copy.
      std::string dropped;
    };
    // Told after a write that kept a changed version aside, that failed, or that dropped an edit;
    // a kept copy is told with the failure of the write that followed it, whatever tellFailures
    // says. A caller that tells its own failures clears tellFailures while it writes.
    std::function<void(const Told&)> told;
    bool tellFailures = true;
    // The copy of the last edit a key write kept in the file, until a whole write replaces it.
    std::string carried;
    // A version the program read and decided to rewrite whole (lines it did not take, kept aside
    // as the user left them): while that version stands at the path, a write of keys starts from
    // text, what the program took of it, and replaces the whole file, as the program's own save
    // would. Any other version there (an edit made since) is written into, as ever. The first
    // write that lands ends it.
    struct Rewrite {
      velto::FileStamp of;
      std::string text;
    };
    std::optional<Rewrite> rewrite;
  };
  // Null (the default): writes go by no record.
  void SetWriteWatch(std::shared_ptr<WriteWatch> watch) { m_watch = std::move(watch); }

  // Replaces the whole content with data (bytes as they are to stand in the file); nonzero on
  // success.
  BOOL WriteText(const std::string& data);

  // Writes the value as decimal text ("%d"); nonzero on success.
  BOOL WriteInt(const std::string& section, const std::string& key, int value);
  // Nonzero on success. A write is made only when GetString, GetKeyNames and GetKeyLines give back
  // exactly that section, key and text (velto::ini::WriteRefusal: no line ends or bytes no text
  // holds, no blanks at the ends of a name, no key name a reader takes for a comment or header...);
  // anything else is refused, the file is left as it was, and GetWriteError says why. A text with
  // blanks at its ends or a pair of quotes around it is written in double quotes, which GetString
  // takes off again.
  BOOL WriteString(const std::string& section, const std::string& key, const std::string& text);
  // Many keys of one section in one rewrite of the file, each as WriteString would write it (a
  // table of n keys costs one flush instead of n). A key or text WriteString would refuse is
  // left out and makes the result FALSE; the others are still written. A write that would change
  // no byte of the file does not touch it.
  BOOL WriteStrings(const std::string& section, const std::vector<std::pair<std::string, std::string>>& entries);
  BOOL WriteInts(const std::string& section, const std::vector<std::pair<std::string, int>>& entries);
  // The leading decimal integer of the value; the default when the key is absent or empty.
  int GetInt(const std::string& section, const std::string& key, int defaultValue);
  // The value (at most 4095 characters, quotes around it removed), or the default when absent.
  std::string GetString(const std::string& section, const std::string& key, const char* defaultText = nullptr);
  // Each byte as two letters: 'A' + low nibble, then 'A' + high nibble (0x3C -> "MD").
  BOOL WriteBinary(const std::string& section, const std::string& key, const BYTE* bytes, UINT count);
  // 1 with the bytes of every whole letter pair in out; 0 with out empty when the value is absent
  // or empty. A last unpaired letter is ignored.
  BOOL GetBinary(const std::string& section, const std::string& key, std::vector<BYTE>& out);

  // Name of the key line at index (0-based, counting every line of the section, comments and
  // blank lines included), in the section whose header GetInt and GetString read, up to the next
  // header (or line that names a section but is none). Results: 0 the name is in name; 1 the line
  // holds no key (or index < 0); 2 no such line (no file, no section, or past its end).
  int GetKeyName(const std::string& section, int index, std::string& name);

  // Every key name of a section in file order (GetKeyName for 0, 1, 2 ... skipping results 1).
  // One read of the file, however long the section.
  std::vector<std::string> GetKeyNames(const std::string& section);

  // One line of a section as the key scan sees it: result 0 with the name, or 1 (no usable key),
  // the line's text without its terminator, its number in the file (from 1; a byte-order mark at
  // the start is no line), the value GetString gives for a key on that line, and for a line the
  // account cannot take (IniAccount.h) why, empty for a blank or comment line.
  struct KeyLine {
    int result = 1;
    std::string name;
    std::string text;
    int line = 0;
    std::string value;
    std::string why;
  };
  // Every line of the section the key scan finds, in file order (GetKeyName for each index),
  // from one read of the file. Empty when GetKeyName would give 2 for index 0. EverySection
  // appends the lines of each later header of that name too, for a reader that takes a section
  // the user wrote twice as one; every other operation sees only the first.
  enum SectionsRead { FirstSection, EverySection };
  std::vector<KeyLine> GetKeyLines(const std::string& section, SectionsRead sections = FirstSection);

  // Every key of a section with the value GetString gives for it, from one read of the file:
  // many lookups at the cost of one. The first of equal keys wins, as for GetString.
  using SectionValues = std::map<std::string, std::string, velto::LessNoCase>;
  SectionValues GetSectionValues(const std::string& section);

  // Removes the first section of that name, its header and its lines; nonzero on success (a
  // section that is not there is no failure).
  BOOL DeleteSection(const std::string& section);

  // Why the last write or delete gave FALSE, as a phrase a caller can show (a refused name or
  // text, a file that cannot be read or written); empty after one that did all it was asked.
  const std::string& GetWriteError() const { return m_strWriteError; }
  // The cause of that failure as errno gives it (EACCES for a file refused, EINVAL for a name or
  // text refused); 0 after a write that did all it was asked.
  int GetWriteErrno() const { return m_nWriteErrno; }

  // The account of every line of the text (IniAccount.h); empty when it cannot be read. An
  // InMemory accessor takes it once for all its look-ups, until a write changes the text.
  std::shared_ptr<const velto::ini::Account> GetAccount();

 private:
  // The value of the first key of that name in the first section of that name, as GetString
  // gives it.
  std::optional<std::string> FindValue(const std::string& section, const std::string& key);
  bool Load(std::string& data);
  // What a write of keys starts from: the text, or none when there is no file yet, or the text the
  // write watch rewrites that version from (whole then true); false when a file is there that
  // cannot be read, which a write would replace unseen.
  bool LoadForWrite(std::string& data, bool& whole);
  // Writes data unless it is the text the write started from (before, not whole).
  bool Store(const std::string& data, const std::string& before, bool whole);
  // The file's whole content becomes data, by the write watch when there is one. whole: data is
  // the caller's whole text (WriteText), not the text found with keys changed.
  bool WriteFile(const std::string& data, bool whole);
  // A write that did not happen, told through the write watch.
  bool Refused(const std::string& why, int error);

  std::string m_strFileName;
  velto::StoredKind m_kind = velto::StoredKind::Settings;
  std::shared_ptr<WriteWatch> m_watch;
  void ClearWriteError() {
    m_strWriteError.clear();
    m_nWriteErrno = 0;
  }

  std::string m_strWriteError;
  int m_nWriteErrno = 0;
  // The text of an InMemory accessor, shared by its copies, and its account once taken.
  struct Memory {
    std::string text;
    std::shared_ptr<const velto::ini::Account> account;
  };
  std::shared_ptr<Memory> m_memory;
};

namespace velto {

// The integer of a profile value as GetInt reads it: its leading decimal number (sign allowed),
// the low 32 bits kept; the default when the value is empty.
int ProfileInt(const std::string& value, int defaultValue);

// Writes data to path (through its links) with the stored-file writer (StoredFile.h): write,
// flush, rename; nothing that is no regular file, and no file the program cannot read, is
// replaced. A replaced file keeps its permission bits; a new one is readable by its owner only.
// On any failure the old file stays as it was and false comes back with a reason in error.
bool WriteFileAtomically(const std::string& path, const std::string& data, std::string* error = nullptr,
                         StoredKind kind = StoredKind::Settings);

// Reads a whole file with the stored-file reader; false when it is absent or cannot be read as
// a stored file (ReadStoredFile tells which, and why).
bool ReadWholeFile(const std::string& path, std::string& data, StoredKind kind = StoredKind::Settings);

}  // namespace velto
