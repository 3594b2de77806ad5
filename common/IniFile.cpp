/*
 * Implements CIniFile's reads and writes over either a file path or an in-memory text shared by
 * copies. Every read parses the whole text into one line account through GetAccount, and
 * FindValue, GetKeyLines and GetSectionValues pick lines from it. Every write takes the same path:
 * LoadForWrite gives the starting text, a velto::ini edit changes it, Store skips a write that
 * changes nothing, and WriteFile writes through the stored-file writer and updates the write
 * watch. Public writes clear the last error first, and Refused sets it.
 */
#include "IniFile.h"

#include <cctype>
#include <cerrno>

#include "StoredFile.h"

namespace {

using velto::ini::Account;
using velto::ini::Line;

// A value as GetString gives it: quotes around it removed, cut to the longest value.
std::string CleanValue(const std::string& value) {
  std::string clean = velto::ini::Unquote(value);
  if (clean.size() > velto::ini::kMaxValueChars) clean.resize(velto::ini::kMaxValueChars);
  return clean;
}

}  // namespace

namespace velto {

// Only a leading sign and the digits after it count, and the first non-digit ends the number.
// "-12abc" gives -12, and a value with no digits, such as "abc", gives 0 rather than the default.
int ProfileInt(const std::string& value, int defaultValue) {
  if (value.empty()) return defaultValue;
  std::size_t i = 0;
  bool negative = false;
  if (i < value.size() && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
  long long n = 0;
  while (i < value.size() && std::isdigit(static_cast<unsigned char>(value[i]))) {
    n = n * 10 + (value[i++] - '0');
    if (n > 0xFFFFFFFFLL) n = 0xFFFFFFFFLL;  // saturate; the low 32 bits are what is returned
  }
  if (negative) n = -n;
  // The round trip through unsigned keeps the low 32 bits, so "-5" comes back as -5, and a
  // saturated 0xFFFFFFFF comes back as -1.
  return static_cast<int>(static_cast<unsigned int>(n));
}

// On a failed read, data is left as it was.
bool ReadWholeFile(const std::string& path, std::string& data, StoredKind kind) {
  StoredRead read = ReadStoredFile(path, kind);
  if (!read.ok()) return false;
  data = std::move(read.data);
  return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& data, std::string* error, StoredKind kind) {
  return WriteStoredFile(path, data, error, kind);
}

}  // namespace velto

CIniFile::CIniFile() = default;
CIniFile::CIniFile(const std::string& path) : m_strFileName(path) {}
CIniFile::~CIniFile() = default;

// Copies of the returned accessor share m_memory, so a write through any copy is seen by all of
// them.
CIniFile CIniFile::InMemory(std::string text) {
  CIniFile ini;
  ini.m_memory = std::make_shared<Memory>();
  ini.m_memory->text = std::move(text);
  return ini;
}

// The static empty string lets a path accessor return a reference too.
const std::string& CIniFile::Text() const {
  static const std::string kNone;
  return m_memory ? m_memory->text : kNone;
}

void CIniFile::SetFileName(const std::string& path) {
  // Dropping m_memory turns this accessor back into a path accessor; copies keep the shared text.
  m_memory.reset();
  m_strFileName = path;
}

bool CIniFile::Load(std::string& data) {
  // With no path the read fails, and GetAccount then gives an empty account.
  if (m_strFileName.empty()) return false;
  return velto::ReadWholeFile(velto::ResolvePathNoCase(m_strFileName), data, m_kind);
}

bool CIniFile::LoadForWrite(std::string& data, bool& whole) {
  whole = false;
  if (m_memory) {
    data = m_memory->text;
    return true;
  }
  // A watch refusal stops every write before the file is even read.
  if (m_watch && !m_watch->refusal.empty()) return Refused(m_watch->refusal, EACCES);
  velto::StoredRead read = velto::ReadStoredFile(velto::ResolvePathNoCase(m_strFileName), m_kind);
  // Only Unreadable stops the write here; other failed reads, such as a file not there yet, go on
  // with read.data.
  if (read.status == velto::StoredRead::Unreadable)
    return Refused("the file cannot be read (" + read.reason + "), and a write would replace it unseen", EACCES);
  // Written into, the version the program chose to rewrite would carry the lines it left out until
  // its next whole save, and could grow past what the next read takes; a copy keeps them.
  if (m_watch && m_watch->rewrite && read.ok() && read.stamp == m_watch->rewrite->of) {
    // whole is set so that Store writes even when nothing changed and WriteFile treats the write
    // as a whole replacement.
    data = m_watch->rewrite->text;
    whole = true;
    return true;
  }
  data = std::move(read.data);
  return true;
}

// Records the reason for GetWriteError and GetWriteErrno, and tells the watch with no kept path
// only while tellFailures is set. Always returns false so callers can return its result.
bool CIniFile::Refused(const std::string& why, int error) {
  m_strWriteError = why;
  m_nWriteErrno = error;
  if (m_watch && m_watch->told && m_watch->tellFailures) m_watch->told({{}, why});
  return false;
}

// A write that changes no byte leaves the file (and the disk) alone.
bool CIniFile::Store(const std::string& data, const std::string& before, bool whole) {
  // A whole write skips the comparison because before is then the watch's rewrite text, not the
  // file's bytes, so an equal result does not mean the file already holds it.
  if (!whole && data == before) return true;
  return WriteFile(data, whole);
}

bool CIniFile::WriteFile(const std::string& data, bool whole) {
  if (m_memory) {
    m_memory->text = data;
    // Dropping the cached account makes the next GetAccount parse the new text.
    m_memory->account.reset();
    return true;
  }
  if (m_watch && !m_watch->refusal.empty()) return Refused(m_watch->refusal, EACCES);
  velto::StoredWriteOptions options;
  options.kind = m_kind;
  std::string kept, why;
  if (m_watch) {
    // Passing seen lets the writer notice a version written by someone else, keep it aside, and
    // report the copy's path in kept.
    options.seen = &m_watch->seen;
    options.keptChanged = &kept;
  }
  const bool written = velto::WriteStoredFile(velto::ResolvePathNoCase(m_strFileName), data, options, &why);
  // errno is taken right after the write, before the string building below can change it.
  const int error = errno;
  const std::string refusal = written ? std::string() : "the file cannot be written (" + why + ")";
  if (m_watch) {
    // A write that lands ends the rewrite, so later key writes start from the file again.
    if (written) m_watch->rewrite.reset();
    WriteWatch::Told told{kept, refusal, whole, {}};
    if (written && whole) {
      // What was kept in the file unread is gone now; a copy kept just now holds it as well.
      if (kept.empty()) told.dropped = m_watch->carried;
      m_watch->carried.clear();
    } else if (!kept.empty()) {
      // The edit stays in the file (a key write writes into it, a failed write leaves it), and
      // its version now counts as seen: the next whole write would replace it without a copy.
      m_watch->carried = kept;
    }
    // A copy kept aside is told with what became of the write after it.
    if (m_watch->told && (!kept.empty() || !told.dropped.empty())) m_watch->told(told);
  }
  // The watch has already been told above, but Refused tells it once more when tellFailures is
  // set.
  if (!written) return Refused(refusal, error);
  return true;
}

BOOL CIniFile::WriteText(const std::string& data) {
  ClearWriteError();
  // With no path and no memory the call fails without setting an error.
  if (m_strFileName.empty() && !m_memory) return FALSE;
  return WriteFile(data, true) ? TRUE : FALSE;
}

BOOL CIniFile::WriteString(const std::string& section, const std::string& key, const std::string& text) {
  return WriteStrings(section, {{key, text}});
}

BOOL CIniFile::WriteStrings(const std::string& section,
                            const std::vector<std::pair<std::string, std::string>>& entries) {
  ClearWriteError();
  if (m_strFileName.empty() && !m_memory) return FALSE;
  std::string data;
  bool whole = false;
  if (!LoadForWrite(data, whole)) return FALSE;
  // SetValues takes optional texts; every entry built here holds one.
  const std::vector<std::pair<std::string, std::optional<std::string>>> taken(entries.begin(), entries.end());
  std::string refused;
  // The file is stored even when some entries were refused, so the accepted keys land and the
  // result is still FALSE with EINVAL.
  if (!Store(velto::ini::SetValues(data, section, taken, &refused), data, whole)) return FALSE;
  if (refused.empty()) return TRUE;
  m_strWriteError = refused;
  m_nWriteErrno = EINVAL;
  return FALSE;
}

// Converts each int with std::to_string and writes all of them in one rewrite.
BOOL CIniFile::WriteInts(const std::string& section, const std::vector<std::pair<std::string, int>>& entries) {
  std::vector<std::pair<std::string, std::string>> texts;
  texts.reserve(entries.size());
  for (const auto& [key, value] : entries) texts.emplace_back(key, std::to_string(value));
  return WriteStrings(section, texts);
}

BOOL CIniFile::WriteInt(const std::string& section, const std::string& key, int value) {
  return WriteString(section, key, std::to_string(value));
}

BOOL CIniFile::DeleteSection(const std::string& section) {
  ClearWriteError();
  if (m_strFileName.empty() && !m_memory) return FALSE;
  std::string data;
  bool whole = false;
  if (!LoadForWrite(data, whole)) return FALSE;
  // A missing section leaves the text unchanged, so Store writes nothing and the call succeeds.
  return Store(velto::ini::DeleteSection(data, section), data, whole) ? TRUE : FALSE;
}

std::optional<std::string> CIniFile::FindValue(const std::string& section, const std::string& key) {
  const std::shared_ptr<const Account> account = GetAccount();
  const int header = account->FindSection(section);
  // Only the first header of that name is searched, and within it the first matching key.
  const int at = header >= 0 ? account->FindKey(header, key) : -1;
  if (at < 0) return std::nullopt;
  return CleanValue(account->lines[static_cast<std::size_t>(at)].value);
}

int CIniFile::GetInt(const std::string& section, const std::string& key, int defaultValue) {
  // With no path and no memory this gives 0, not defaultValue.
  if (m_strFileName.empty() && !m_memory) return 0;
  const std::optional<std::string> value = FindValue(section, key);
  return value ? velto::ProfileInt(*value, defaultValue) : defaultValue;
}

std::string CIniFile::GetString(const std::string& section, const std::string& key, const char* defaultText) {
  if (m_strFileName.empty() && !m_memory) return {};
  if (std::optional<std::string> value = FindValue(section, key)) return std::move(*value);
  return defaultText ? std::string(defaultText) : std::string();
}

BOOL CIniFile::WriteBinary(const std::string& section, const std::string& key, const BYTE* bytes, UINT count) {
  std::string text;
  // Each byte becomes two letters, low nibble first.
  text.reserve(count * 2);
  for (UINT i = 0; i < count; ++i) {
    text += static_cast<char>('A' + (bytes[i] & 0x0F));
    text += static_cast<char>('A' + (bytes[i] >> 4));
  }
  return WriteString(section, key, text);
}

BOOL CIniFile::GetBinary(const std::string& section, const std::string& key, std::vector<BYTE>& out) {
  out.clear();
  std::string text = GetString(section, key);
  if (text.empty()) return FALSE;
  std::size_t count = text.size() / 2;
  out.resize(count);
  for (std::size_t k = 0; k < count; ++k) {
    // Letters are not range-checked; "MD" gives lo 12 and hi 3, so 12 + 16 * 3 = 60 = 0x3C.
    int lo = static_cast<unsigned char>(text[2 * k]) - 'A';
    int hi = static_cast<unsigned char>(text[2 * k + 1]) - 'A';
    out[k] = static_cast<BYTE>((lo + 16 * hi) & 0xFF);
  }
  return TRUE;
}

int CIniFile::GetKeyName(const std::string& section, int index, std::string& name) {
  if (m_strFileName.empty() && !m_memory) return 2;
  if (index < 0) return 1;
  // Each call rebuilds every line of the section, so a loop over indexes rereads the file once per
  // index.
  const std::vector<KeyLine> lines = GetKeyLines(section);
  if (static_cast<std::size_t>(index) >= lines.size()) return 2;
  const KeyLine& line = lines[static_cast<std::size_t>(index)];
  // name is changed only for a key line; results 1 and 2 leave it as it was.
  if (line.result == 0) name = line.name;
  return line.result;
}

std::vector<CIniFile::KeyLine> CIniFile::GetKeyLines(const std::string& section, SectionsRead sections) {
  std::vector<KeyLine> out;
  const std::shared_ptr<const Account> account = GetAccount();
  for (int header : account->FindSections(section)) {
    for (int i : account->Region(header)) {
      const Line& line = account->lines[static_cast<std::size_t>(i)];
      KeyLine key;
      // Lines that are not keys keep result 1 with an empty name and value, but still carry their
      // text, number and why.
      if (line.kind == Line::Key) {
        key.result = 0;
        key.name = line.name;
        key.value = CleanValue(line.value);
      }
      key.text = line.text;
      key.line = line.number;
      key.why = line.why;
      out.push_back(std::move(key));
    }
    // FirstSection stops after the first matching header.
    if (sections == FirstSection) break;
  }
  return out;
}

std::vector<std::string> CIniFile::GetKeyNames(const std::string& section) {
  std::vector<std::string> names;
  for (KeyLine& line : GetKeyLines(section))
    if (line.result == 0) names.push_back(std::move(line.name));
  return names;
}

CIniFile::SectionValues CIniFile::GetSectionValues(const std::string& section) {
  SectionValues values;
  const std::shared_ptr<const Account> account = GetAccount();
  const int header = account->FindSection(section);
  if (header < 0) return values;
  for (int i : account->Region(header)) {
    const Line& line = account->lines[static_cast<std::size_t>(i)];
    // The map compares without regard to case, so "Key" and "key" count as one key and the earlier
    // one is kept.
    if (line.kind == Line::Key) values.emplace(line.name, CleanValue(line.value));  // the first one wins
  }
  return values;
}

// Only an InMemory accessor caches the account; a path accessor reads and parses the file on every
// call, and a failed read gives an empty account.
std::shared_ptr<const Account> CIniFile::GetAccount() {
  if (m_memory) {
    if (!m_memory->account) m_memory->account = std::make_shared<const Account>(velto::ini::TakeAccount(m_memory->text));
    return m_memory->account;
  }
  std::string data;
  if (!Load(data)) return std::make_shared<const Account>();
  return std::make_shared<const Account>(velto::ini::TakeAccount(data));
}
