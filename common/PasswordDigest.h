// Salted one-way digests of passwords (Argon2id from libsodium), as a text that fits a small
// fixed-size stored value. Any thread.
#pragma once

#include <string>

namespace velto {

// The mark every digest text starts with.
inline constexpr const char* kPasswordDigestMark = "$argon2id$";

// A new random salt and the digest of salt and password, as one text of at most 97 bytes
// (starts with kPasswordDigestMark). False when the library cannot work (no memory).
bool MakePasswordDigest(const std::string& password, std::string& digest);

// True when the password is the one the digest text was made from.
bool VerifyPasswordDigest(const std::string& digest, const std::string& password);

}  // namespace velto
