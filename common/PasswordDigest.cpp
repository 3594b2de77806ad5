/*
 * Makes and checks Argon2id digest texts with libsodium: making salts and hashes at the
 * interactive limits, and checking copies the stored text into a zeroed buffer so the library
 * finds its end.
 */
#include "PasswordDigest.h"

#include <sodium.h>

#include <cstring>

namespace velto {

bool MakePasswordDigest(const std::string& password, std::string& digest) {
  char out[crypto_pwhash_STRBYTES] = {};
  if (sodium_init() < 0) return false;
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
    return false;
  digest.assign(out, strnlen(out, sizeof out));
  // True only when the text starts with kPasswordDigestMark.
  return digest.rfind(kPasswordDigestMark, 0) == 0;
}

bool VerifyPasswordDigest(const std::string& digest, const std::string& password) {
  // A text of crypto_pwhash_STRBYTES bytes or more leaves no room for its terminating zero.
  if (sodium_init() < 0 || digest.size() >= crypto_pwhash_STRBYTES) return false;
  char stored[crypto_pwhash_STRBYTES] = {};
  std::memcpy(stored, digest.data(), digest.size());
  return crypto_pwhash_str_verify(stored, password.data(), password.size()) == 0;
}

}  // namespace velto
