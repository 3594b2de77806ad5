// A private system root and program folder per test: VELTO_ROOT points at a fresh temporary
// folder, and the running program seems to live in its "prog/" subfolder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "AppDir.h"
#include "ScopedFullDisk.h"
#include "TempSystemRoot.h"

using velto_test::ScopedFullDisk;

class TestRoot {
 public:
  TestRoot() : m_root("velto-app"), root(m_root.Path()), prog(root + "/prog/") {
    std::filesystem::create_directories(prog);
    velto::SetModuleFileNameOverride(prog + "Quintaro");
  }
  ~TestRoot() {
    velto::SetModuleFileNameOverride("");
    // A test may have taken the write right away; the folder goes with the root after this.
    std::error_code ec;
    std::filesystem::permissions(prog, std::filesystem::perms::owner_all, ec);
  }

  std::string Read(const std::string& name) const { return velto_test::ReadWholeFile(prog + name); }
  void Write(const std::string& name, const std::string& data) const { velto_test::WriteWholeFile(prog + name, data); }
  bool Exists(const std::string& name) const { return std::filesystem::exists(prog + name); }

 private:
  velto_test::TempSystemRoot m_root;

 public:
  std::string root;
  std::string prog;
};
