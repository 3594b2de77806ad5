// Every program answers --help and --version as a newcomer tries them: exit status 0, its text on
// standard output, nothing on standard error, no window (no display and no Qt platform are given,
// so a program that made its application object would fail), and nothing written to the system
// root, the home folder or the working folder, all empty.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ProgramRun.h"

namespace fs = std::filesystem;

namespace {

// Runs program with one argument in folder work, under an environment of root and home only.
velto_test::ProgramRun RunAlone(const std::string& program, const std::string& arg, const std::string& root,
                                const std::string& home, const std::string& work) {
  return velto_test::RunProgram(program, {arg}, {"VELTO_ROOT=" + root, "HOME=" + home, "PATH=/usr/bin:/bin"}, work);
}

std::string TempFolder(const char* what) {
  std::string path = "/tmp/velto-cli-" + std::string(what) + "-XXXXXX";
  return mkdtemp(path.data()) ? path : std::string();
}

bool IsProgram(const fs::directory_entry& entry) {
  struct stat st {};
  return entry.is_regular_file() && ::stat(entry.path().c_str(), &st) == 0 && (st.st_mode & S_IXUSR) &&
         entry.path().extension() != ".so";
}

TEST(ProgramCommandLine, EveryProgramAnswersHelpAndVersion) {
  const char* binDir = std::getenv("VELTO_BIN_DIR");
  ASSERT_NE(binDir, nullptr);
  const std::string bin = binDir;
  const std::string tools = VELTO_TOOLS_DIR;
  struct Program {
    std::string path;
    std::string name;  // the name its usage and version line give ("" for one found in bin/)
  };
  std::vector<Program> programs = {
      {bin + "/Quintaro", "Quintaro"},
      {bin + "/Drevlin", "Drevlin"},
      {bin + "/Gorvane", "Gorvane"},
      {bin + "/Lumivar", "Lumivar"},
      {bin + "/reg", "reg"},
      {bin + "/velto-driver-host", "velto-driver-host"},
      {bin + "/install.exe", "install.exe"},
      {tools + "/velto-sim", "velto-sim"},
      {tools + "/velto-link-demo", "velto-link-demo"},
  };
  // Any other program of the program folder too (the driver files are the driver host).
  std::set<std::string> named;
  for (const Program& p : programs) named.insert(p.path);
  for (const auto& entry : fs::recursive_directory_iterator(bin))
    if (IsProgram(entry) && !named.count(entry.path().string())) programs.push_back({entry.path().string(), ""});

  const std::string root = TempFolder("root"), home = TempFolder("home"), work = TempFolder("work");
  ASSERT_FALSE(root.empty() || home.empty() || work.empty());
  for (const Program& p : programs) {
    SCOPED_TRACE(p.path);
    ASSERT_TRUE(fs::exists(p.path));
    const velto_test::ProgramRun help = RunAlone(p.path, "--help", root, home, work);
    EXPECT_EQ(help.status, 0) << help.out << help.err;
    EXPECT_EQ(help.err, "");
    EXPECT_GT(help.out.size(), 120u) << help.out;  // what it does and its options, not one line
    if (!p.name.empty()) {
      EXPECT_NE(help.out.find(p.name), std::string::npos) << help.out;
      EXPECT_NE(help.out.find("Usage:"), std::string::npos) << help.out;
    }
    const velto_test::ProgramRun version = RunAlone(p.path, "--version", root, home, work);
    EXPECT_EQ(version.status, 0) << version.out << version.err;
    EXPECT_EQ(version.err, "");
    if (!p.name.empty()) EXPECT_EQ(version.out, p.name + " Version 7.0\n");
    // Nothing started or written anywhere.
    EXPECT_TRUE(fs::is_empty(root));
    EXPECT_TRUE(fs::is_empty(home));
    EXPECT_TRUE(fs::is_empty(work));
  }
  for (const std::string& folder : {root, home, work}) fs::remove_all(folder);
}

}  // namespace
