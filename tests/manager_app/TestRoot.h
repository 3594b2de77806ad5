// A private system root and program folder per test: VELTO_ROOT points at a fresh temporary
// folder, and the running program seems to live in its "prog/" subfolder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "AppDir.h"
#include "HexBytes.h"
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

// A text of ASCII bytes as a Windows editor saves it as "Unicode": UTF-16 little-endian after its
// byte-order mark.
inline std::string AsUtf16Le(const std::string& text) {
  return "\xFF\xFE" + velto_test::Utf16Bytes(std::u16string(text.begin(), text.end()), false);
}

// The permission bits stop root from nothing: what a user meets who may not read or write a file
// runs in a child that gives up root first (as uid and gid 65534 when the test runs as root). The
// lines work returns there (each without a line break) come back here; a child that does not end
// by itself within 30 s is ended.
inline std::vector<std::string> RunAsOtherUser(const std::function<std::vector<std::string>()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return {"(no pipe to the child)"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::alarm(30);
    const bool dropped = ::geteuid() != 0 || (::setgid(65534) == 0 && ::setuid(65534) == 0);
    std::string text;
    for (const std::string& line : dropped ? work() : std::vector<std::string>{"(root could not be given up)"})
      text += line + "\n";
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
