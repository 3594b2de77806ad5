/*
 * Gives each test its own directory made by mkdtemp under /tmp and exports it as VELTO_ROOT; at
 * teardown it unsets the variable and removes the whole tree; ReadAll and WriteAll read or replace
 * a file whole in binary mode.
 */
#include "TempRoot.h"

#include <ftw.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }
}  // namespace

void TempRootTest::SetUp() {
  char tmpl[] = "/tmp/velto-registry-test-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  m_root = tmpl;
  ::setenv("VELTO_ROOT", m_root.c_str(), 1);
}

void TempRootTest::TearDown() {
  ::unsetenv("VELTO_ROOT");
  // FTW_DEPTH passes a folder's contents before the folder, so remove can delete it once it is
  // empty; FTW_PHYS removes links rather than their targets.
  if (!m_root.empty()) ::nftw(m_root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string TempRootTest::ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void TempRootTest::WriteAll(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}
