// The system password of CQuintaroApp: a salted one-way digest in the 100-byte profile value
// "Pwd" (HKEY_CURRENT_USER\Software\Quintaro\Varessa\System).
//
// Stored forms, told apart by their first bytes:
// - none: no value, or 100 zero bytes;
// - digest: an Argon2id string ("$argon2id$v=19$m=...,t=...,p=...$salt$hash", 97
//   bytes with the interactive limits) and zeros after it. Its mark is the leading "$argon2id$";
// - legacy (older profiles): the text reversed and every byte bit-inverted, zeros after it. A
//   legacy value can never start with "$argon2id$": its first byte is the inverted last byte of
//   the text, and 0xDB ('$' inverted) never ends a UTF-8 text.
// A legacy password is accepted once and stored again as a digest.
#include <algorithm>
#include <array>
#include <cstring>

#include "PasswordDigest.h"
#include "QuintaroApp.h"
#include "Registry.h"

namespace {

constexpr std::size_t kPwdSize = 100;
constexpr std::size_t kMaxPasswordBytes = 99;
constexpr const char* kProfileKey = "Software\\Quintaro\\Varessa\\System";
constexpr const char* kPwdValue = "Pwd";

using PwdBytes = std::array<unsigned char, kPwdSize>;

enum class PwdRead { Absent, Present, Unreadable };

// A profile that exists but cannot be read (a damaged hive) is not the same as no password: the
// login must not open for anyone then.
PwdRead ReadPwd(PwdBytes& out) {
  out.fill(0);
  HKEY key = nullptr;
  LONG rc = RegOpenKeyEx(HKEY_CURRENT_USER, kProfileKey, 0, KEY_READ, &key);
  if (rc == ERROR_FILE_NOT_FOUND) return PwdRead::Absent;
  if (rc != ERROR_SUCCESS) return PwdRead::Unreadable;
  std::array<unsigned char, 4096> buf{};
  DWORD size = buf.size();
  DWORD type = 0;
  rc = RegQueryValueEx(key, kPwdValue, nullptr, &type, buf.data(), &size);
  RegCloseKey(key);
  if (rc == ERROR_FILE_NOT_FOUND) return PwdRead::Absent;
  if (rc != ERROR_SUCCESS) return PwdRead::Unreadable;
  std::memcpy(out.data(), buf.data(), std::min<std::size_t>(size, kPwdSize));
  return PwdRead::Present;
}

bool WritePwd(const PwdBytes& bytes) {
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, kProfileKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                     nullptr) != ERROR_SUCCESS)
    return false;
  LONG rc = RegSetValueEx(key, kPwdValue, 0, REG_BINARY, bytes.data(), kPwdSize);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

bool IsEmptyForm(const PwdBytes& b) {
  return std::all_of(b.begin(), b.end(), [](unsigned char c) { return c == 0; });
}

bool IsDigestForm(const PwdBytes& b) {
  return std::memcmp(b.data(), velto::kPasswordDigestMark, std::strlen(velto::kPasswordDigestMark)) == 0;
}

std::string DecodeLegacy(const PwdBytes& b) {
  std::string text;
  for (std::size_t i = 0; i < kPwdSize && b[i] != 0; ++i) text += static_cast<char>(~b[i] & 0xFF);
  std::reverse(text.begin(), text.end());
  return text;
}

std::string Significant(const std::string& text) { return text.substr(0, kMaxPasswordBytes); }

}  // namespace

bool CQuintaroApp::SetPassword(const std::string& text) {
  PwdBytes bytes{};
  const std::string pwd = Significant(text);
  if (!pwd.empty()) {
    std::string digest;
    if (!velto::MakePasswordDigest(pwd, digest) || digest.size() >= kPwdSize) {
      // Storing nothing would leave the old password in force; say so rather than pretend.
      Log("The system password could not be stored.");
      return false;
    }
    std::memcpy(bytes.data(), digest.data(), digest.size());
  }
  if (!WritePwd(bytes)) {
    Log("The system password could not be stored.");
    return false;
  }
  return true;
}

bool CQuintaroApp::HasPassword() {
  PwdBytes bytes;
  PwdRead r = ReadPwd(bytes);
  if (r == PwdRead::Unreadable) return true;
  if (r == PwdRead::Absent || IsEmptyForm(bytes)) return false;
  if (IsDigestForm(bytes)) return true;
  return !DecodeLegacy(bytes).empty();
}

bool CQuintaroApp::CheckPassword(const std::string& text) {
  const std::string pwd = Significant(text);
  PwdBytes bytes;
  PwdRead r = ReadPwd(bytes);
  if (r == PwdRead::Unreadable) {
    Log("The system password cannot be read from the profile; no entry is accepted.");
    return false;
  }
  if (r == PwdRead::Absent || IsEmptyForm(bytes)) return pwd.empty();
  if (IsDigestForm(bytes)) {
    std::string stored(reinterpret_cast<const char*>(bytes.data()),
                       strnlen(reinterpret_cast<const char*>(bytes.data()), kPwdSize));
    return velto::VerifyPasswordDigest(stored, pwd);
  }
  const std::string legacy = DecodeLegacy(bytes);
  if (legacy.empty()) return pwd.empty();
  if (legacy != pwd) return false;
  SetPassword(pwd);
  return true;
}

PasswordCheck AppPasswordCheck() {
  return [](const std::string& text) { return theApp.CheckPassword(text); };
}

PasswordStore AppPasswordStore() {
  return [](const std::string& text) { return theApp.SetPassword(text); };
}
