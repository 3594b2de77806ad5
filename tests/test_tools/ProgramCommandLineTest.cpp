// The programs as a newcomer tries them from a shell. Every program answers --help and --version:
// exit status 0, its text on standard output, nothing on standard error, no window (no display and
// no Qt platform are given, so a program that made its application object would fail), and nothing
// written to the system root, the home folder or the working folder, all empty. A system root that
// is a plain file is named by every program that uses one; the simulator refuses numbers it cannot
// use.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ProgramRun.h"
#include "TempSystemRoot.h"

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

// VELTO_ROOT naming a plain file: each program that keeps anything under the system root says so
// with the path on standard error, also where its answer is a box that no one can see (offscreen).
// Gorvane keeps nothing there.
TEST(ProgramCommandLine, RootThatIsAPlainFileIsNamedByEveryProgram) {
  const char* binDir = std::getenv("VELTO_BIN_DIR");
  ASSERT_NE(binDir, nullptr);
  const std::string bin = binDir;
  const std::string home = TempFolder("home"), work = TempFolder("work");
  ASSERT_FALSE(home.empty() || work.empty());
  const std::string root = work + "/root-file";
  std::ofstream(root) << "not a folder\n";
  const std::string why = root + ": not a folder that can be used as the system root";
  const std::vector<std::string> env = {"VELTO_ROOT=" + root, "HOME=" + home, "PATH=/usr/bin:/bin",
                                        "QT_QPA_PLATFORM=offscreen"};
  struct Case {
    std::string program;
    std::vector<std::string> args;
    int status;          // -2: any (a window program ended by SIGTERM)
    std::string boxLine;  // what the box that waits says on standard error ("" when none)
  } cases[] = {
      {bin + "/Quintaro", {}, -2, "Varessa: " + why},
      {bin + "/Drevlin", {"--install"}, 1, ""},
      {bin + "/reg", {"query", "HKLM\\HARDWARE"}, 1, ""},
      {bin + "/velto-driver-host", {}, 1, ""},
      {bin + "/Lumivar", {}, -2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const std::string endWhen = c.status != -2 ? std::string() : c.boxLine.empty() ? why : c.boxLine;
    const velto_test::ProgramRun run = velto_test::RunProgram(c.program, c.args, env, work, 30, false, endWhen);
    EXPECT_NE(run.err.find(why), std::string::npos) << run.out << run.err;
    if (!c.boxLine.empty()) {
      EXPECT_NE(run.err.find(c.boxLine), std::string::npos) << run.err;
    }
    if (c.status != -2) {
      EXPECT_EQ(run.status, c.status) << run.out << run.err;
    }
    EXPECT_EQ(run.err.find("Only support Windows 2000 or later."), std::string::npos) << run.err;
    EXPECT_EQ(velto_test::ReadWholeFile(root), "not a folder\n");
  }
  fs::remove_all(home);
  fs::remove_all(work);
}

// velto-sim refuses a number it cannot use (out of range, not a number, trailing characters) with a
// message naming the option and exit status 2, before any link; good values still run.
TEST(ProgramCommandLine, SimulatorRefusesNumbersItCannotUse) {
  const std::string sim = std::string(VELTO_TOOLS_DIR) + "/velto-sim";
  struct Case {
    std::vector<std::string> args;
    const char* option;  // nullptr: the arguments are good and the simulator runs
  } cases[] = {
      {{"--port", "70000"}, "--port"},
      {{"--port", "abc"}, "--port"},
      {{"--port", "-1"}, "--port"},
      {{"--port", "80x"}, "--port"},
      {{"--port", ""}, "--port"},
      {{"--mode", "client", "--port", "0"}, "--port"},
      {{"--port", "65530", "--channels", "1-8"}, "--port"},  // channel 8 would listen on 65537
      {{"--model", "0x10000"}, "--model"},
      {{"--model", "abc"}, "--model"},
      {{"--hold-reads", "abc"}, "--hold-reads"},
      {{"--hold-reads", "-5"}, "--hold-reads"},
      {{"--redial", "abc"}, "--redial"},
      {{"--redial", "-1"}, "--redial"},
      {{"--redial", "99999999999"}, "--redial"},
      {{"--send-interval", "abc"}, "--send-interval"},
      {{"--send-interval", "-1"}, "--send-interval"},
      {{"--duration", "abc"}, "--duration"},
      {{"--duration", "-1"}, "--duration"},
      {{"--switch", "1:300"}, "--switch"},
      {{"--switch", "1:0:x"}, "--switch"},
      {{"--channels", "1-4000000000"}, "--channels"},
      {{"--config-split", "100,x"}, "--config-split"},
      {{"--setting-port", ""}, "--setting-port"},
      {{"--port", "0", "--model", "0x0104", "--switch", "1:0:1", "--redial", "0", "--hold-reads", "5"}, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--mode", "server"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Ends a run that takes its values within a second, on an ephemeral setting port.
    for (const char* more : {"--duration", "1", "--setting-port", "0"}) args.push_back(more);
    std::string line;
    for (const std::string& a : args) line += " '" + a + "'";
    SCOPED_TRACE(line);
    const velto_test::ProgramRun run = velto_test::RunProgram(sim, args, {"PATH=/usr/bin:/bin"}, {}, 10);
    if (!c.option) {
      EXPECT_EQ(run.status, 0) << run.out << run.err;
      EXPECT_EQ(run.err, "");
      continue;
    }
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_EQ(run.err.rfind(std::string("velto-sim: ") + c.option, 0), 0u) << run.err;
    EXPECT_EQ(run.out, "") << "nothing started";
  }
}

}  // namespace
