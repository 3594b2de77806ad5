// Quintaro's --help and --version: answered on standard output with exit status 0, with no
// display, no window system and nothing written under the system root.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ProgramRun.h"

namespace {

std::string BinDir() {
  const char* binDir = std::getenv("VELTO_BIN_DIR");
  return binDir ? binDir : ".";
}

// No display and no platform: a program that made its application object would fail.
velto_test::ProgramRun RunQuintaro(const std::string& arg, const std::string& root) {
  return velto_test::RunProgram(BinDir() + "/Quintaro", {arg}, {"VELTO_ROOT=" + root, "PATH=/usr/bin:/bin"}, {}, 30,
                                true);
}

TEST(QuintaroCommandLine, HelpAndVersionAnswerWithoutAWindow) {
  char tmpl[] = "/tmp/velto-cli-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;

  for (const char* help : {"--help", "-h"}) {
    const velto_test::ProgramRun run = RunQuintaro(help, root);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.rfind("Usage: Quintaro", 0), 0u) << run.out;
    for (const char* topic : {"[COM Map]", "MAC+channel", "CurrentVersion\\Run' /v VeltoManager", "velto-sim", "--echo",
                              "VELTO_LOG_ECHO", "velto-driver-host", "Drevlin --install", "Velto.html"})
      EXPECT_NE(run.out.find(topic), std::string::npos) << topic;
  }
  const velto_test::ProgramRun version = RunQuintaro("--version", root);
  EXPECT_EQ(version.status, 0) << version.out;
  EXPECT_EQ(version.out, "Quintaro Version 7.0\n");

  // Neither started the driver or wrote a registry.
  EXPECT_TRUE(std::filesystem::is_empty(root));
  std::filesystem::remove_all(root);
}

// The auto-start command of --help pastes into a shell as it stands and sets the Run value to this
// very program, which the automatic start then recognises.
TEST(QuintaroCommandLine, HelpsAutoStartCommandPastesIntoAShell) {
  char tmpl[] = "/tmp/velto-cli-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  const velto_test::ProgramRun help = RunQuintaro("--help", root);
  std::string line;
  std::istringstream lines(help.out);
  for (std::string l; std::getline(lines, l);)
    if (l.find(" add 'HKCU\\") != std::string::npos) line = l;
  ASSERT_FALSE(line.empty()) << help.out;
  const std::vector<std::string> env = {"VELTO_ROOT=" + root, "PATH=/usr/bin:/bin"};
  const velto_test::ProgramRun pasted = velto_test::RunProgram("/bin/bash", {"-c", line}, env, {}, 30, true);
  EXPECT_EQ(pasted.status, 0) << line << "\n" << pasted.out;
  const std::string program = std::filesystem::canonical(BinDir() + "/Quintaro");
  const velto_test::ProgramRun query = velto_test::RunProgram(
      BinDir() + "/reg",
      {"query", "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "/v", "VeltoManager"}, env, {}, 30, true);
  EXPECT_NE(query.out.find("VeltoManager    REG_SZ    " + program + "\n"), std::string::npos) << query.out;
  std::filesystem::remove_all(root);
}

// The program folder is laid out as installed: Save Default writes into its "Default" folder.
TEST(QuintaroProgramFolder, HoldsTheDefaultFolder) {
  const char* binDir = std::getenv("VELTO_BIN_DIR");
  ASSERT_NE(binDir, nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(std::string(binDir) + "/Default"));
}

}  // namespace
