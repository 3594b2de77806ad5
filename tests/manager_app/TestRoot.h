// A private system root and program folder per test: VELTO_ROOT points at a fresh mkdtemp folder,
// and the running program seems to live in its "prog/" subfolder.
#pragma once

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/resource.h>

#include "AppDir.h"

class TestRoot {
public:
  TestRoot() {
    char tmpl[] = "/tmp/velto-app-XXXXXX";
    char* dir = ::mkdtemp(tmpl);
    root = dir ? dir : "";
    ::setenv("VELTO_ROOT", root.c_str(), 1);
    prog = root + "/prog/";
    std::filesystem::create_directories(prog);
    velto::SetModuleFileNameOverride(prog + "Quintaro");
  }
  ~TestRoot() {
    velto::SetModuleFileNameOverride("");
    std::error_code ec;
    std::filesystem::permissions(prog, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(root, ec);
  }

  std::string Read(const std::string& name) const {
    std::ifstream in(prog + name, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void Write(const std::string& name, const std::string& data) const {
    std::ofstream(prog + name, std::ios::binary) << data;
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(prog + name); }

  std::string root;
  std::string prog;
};

// While it lives, no file this process writes grows beyond a few bytes, as on a full disk: a
// write fails for root too, where a read-only folder would not stop it.
class ScopedFullDisk {
public:
  ScopedFullDisk() {
    ::getrlimit(RLIMIT_FSIZE, &m_old);
    const rlimit tiny{8, m_old.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
  }
  ~ScopedFullDisk() {
    ::setrlimit(RLIMIT_FSIZE, &m_old);
    std::signal(SIGXFSZ, m_oldHandler);
  }
  ScopedFullDisk(const ScopedFullDisk&) = delete;
  ScopedFullDisk& operator=(const ScopedFullDisk&) = delete;

private:
  rlimit m_old{};
  void (*m_oldHandler)(int) = nullptr;
};
