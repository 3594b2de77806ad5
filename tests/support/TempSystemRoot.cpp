/*
 * Provides a fresh system root for each test, plus file helpers for comparing paths. The
 * constructor saves any existing VELTO_ROOT, makes a mkdtemp folder under /tmp and points
 * VELTO_ROOT at it. The destructor first restores or unsets the variable, then removes the folder.
 * WhatStandsAt describes a path without following a final link.
 */
#include "TempSystemRoot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace velto_test {

TempSystemRoot::TempSystemRoot(const std::string& prefix) {
  if (const char* old = std::getenv("VELTO_ROOT")) {
    m_hadRoot = true;
    m_oldRoot = old;
  }
  std::string templ = "/tmp/" + prefix + "-XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated buffer.
  std::vector<char> buffer(templ.begin(), templ.end());
  buffer.push_back(0);
  if (::mkdtemp(buffer.data()) == nullptr) {
    ADD_FAILURE() << "no temporary system root: " << templ;
    // When this fails, m_path stays empty and VELTO_ROOT is left as it was.
    return;
  }
  m_path = buffer.data();
  ::setenv("VELTO_ROOT", m_path.c_str(), 1);
}

TempSystemRoot::~TempSystemRoot() {
  if (m_hadRoot)
    ::setenv("VELTO_ROOT", m_oldRoot.c_str(), 1);
  else
    ::unsetenv("VELTO_ROOT");
  // An empty path means mkdtemp failed, so there is no folder to remove.
  if (m_path.empty()) return;
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(m_path, ec);
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteWholeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string WhatStandsAt(const std::string& path, bool withMode) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "nothing";
  if (S_ISLNK(st.st_mode)) return "link to " + std::filesystem::read_symlink(path).string();
  if (S_ISFIFO(st.st_mode)) return "FIFO";
  if (S_ISDIR(st.st_mode)) return "folder";
  // The permission bits are printed in decimal: mode 0644 gives "file 420 " followed by the
  // content.
  return "file " + (withMode ? std::to_string(st.st_mode & 07777) + " " : std::string()) + ReadWholeFile(path);
}

}  // namespace velto_test
