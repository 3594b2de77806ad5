// Quintaro's --help and --version: answered on standard output with exit status 0, with no
// display, no window system and nothing written under the system root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Outcome {
  int status = -1;  // exit status; -1 when killed or not started
  std::string out;
};

Outcome RunQuintaro(const std::string& arg, const std::string& root) {
  Outcome run;
  const char* binDir = std::getenv("VELTO_BIN_DIR");
  const std::string program = std::string(binDir ? binDir : ".") + "/Quintaro";
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 2);
  // No display and no platform: a program that made its application object would fail.
  const std::string rootVar = "VELTO_ROOT=" + root;
  std::vector<std::string> env = {rootVar, "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string a0 = program, a1 = arg;
  char* argv[] = {a0.data(), a1.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    return run;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  char buf[4096];
  for (;;) {
    pollfd p{pipeFds[0], POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      const ssize_t n = read(pipeFds[0], buf, sizeof buf);
      if (n <= 0) break;
      run.out.append(buf, static_cast<std::size_t>(n));
    }
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      break;
    }
  }
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(QuintaroCommandLine, HelpAndVersionAnswerWithoutAWindow) {
  char tmpl[] = "/tmp/velto-cli-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;

  for (const char* help : {"--help", "-h"}) {
    const Outcome run = RunQuintaro(help, root);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.rfind("Usage: Quintaro", 0), 0u) << run.out;
    for (const char* topic : {"[COM Map]", "MAC+channel", "CurrentVersion\\Run /v VeltoManager", "velto-sim", "--echo",
                              "VELTO_LOG_ECHO", "velto-driver-host", "Drevlin --install", "Velto.html"})
      EXPECT_NE(run.out.find(topic), std::string::npos) << topic;
  }
  const Outcome version = RunQuintaro("--version", root);
  EXPECT_EQ(version.status, 0) << version.out;
  EXPECT_EQ(version.out, "Quintaro Version 7.0\n");

  // Neither started the driver or wrote a registry.
  EXPECT_TRUE(std::filesystem::is_empty(root));
  std::filesystem::remove_all(root);
}

// The program folder is laid out as installed: Save Default writes into its "Default" folder.
TEST(QuintaroProgramFolder, HoldsTheDefaultFolder) {
  const char* binDir = std::getenv("VELTO_BIN_DIR");
  ASSERT_NE(binDir, nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(std::string(binDir) + "/Default"));
}

}  // namespace
