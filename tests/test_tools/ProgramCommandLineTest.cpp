// The programs as a newcomer tries them from a shell. Every program answers --help and --version:
// exit status 0, its text on standard output, nothing on standard error, no window (no display and
// no Qt platform are given, so a program that made its application object would fail), and nothing
// written to the system root, the home folder or the working folder, all empty. A system root that
// is a plain file is named by every program that uses one; an argument a program does not take is
// refused with its usage line and exit status 2; the simulator refuses numbers, addresses and texts
// it cannot use.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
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

// The command as one would type it, for the trace of a table row.
std::string ShellLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line = program;
  for (const std::string& a : args) line += " '" + a + "'";
  return line;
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

// A command line a program does not know (an unknown option, a stray word, an option where it must
// stand alone) is refused before anything starts: exit status 2, the argument named and the usage
// line on standard error, nothing on standard output, nothing written, no window (one would wait
// for ever offscreen, and the run would be killed). The window system's own options are taken by
// the application object first: with them the windowed programs still start (no platform in the
// environment, so only -platform can make them come up), and what is left after them is judged.
TEST(ProgramCommandLine, EveryProgramRefusesArgumentsItDoesNotKnow) {
  const char* binDir = std::getenv("VELTO_BIN_DIR");
  ASSERT_NE(binDir, nullptr);
  const std::string bin = binDir;
  const std::string tools = VELTO_TOOLS_DIR;
  const std::string home = TempFolder("home"), work = TempFolder("work");
  ASSERT_FALSE(home.empty() || work.empty());
  struct Refused {
    std::string program;
    std::vector<std::string> args;
    std::string named;      // the argument the refusal names
    std::string usageLine;  // the line that tells the program's options
  } refused[] = {
      {bin + "/Quintaro", {"--no-such-option"}, "--no-such-option", "Usage: Quintaro [FILE] | --help | --version"},
      {bin + "/Quintaro", {"-platform", "offscreen", "-x"}, "-x", "Usage: Quintaro"},
      {bin + "/Quintaro", {"one.rkc", "two.rkc"}, "two.rkc", "Usage: Quintaro"},
      {bin + "/Drevlin", {"--uninstall"}, "--uninstall", "Usage: Drevlin [--install | --help | --version]"},
      {bin + "/Drevlin", {"--install", "extra"}, "extra", "Usage: Drevlin"},
      {bin + "/Drevlin", {"extra", "--install"}, "extra", "Usage: Drevlin"},
      {bin + "/Drevlin", {"now"}, "now", "Usage: Drevlin"},
      {bin + "/Gorvane", {"--x"}, "--x", "Usage: Gorvane [--help | --version]"},
      {bin + "/Lumivar", {"--x"}, "--x", "Usage: Lumivar [--help | --version]"},
      {bin + "/Lumivar", {"COM5"}, "COM5", "Usage: Lumivar"},
      {tools + "/velto-link-demo", {"--x"}, "--x", "Usage: velto-link-demo [--port N]"},
      {tools + "/velto-link-demo", {"--seconds"}, "--seconds", "Usage: velto-link-demo"},
      // A number it cannot use, not a default in its place nor a timer that never fires.
      {tools + "/velto-link-demo", {"--seconds", "-5"}, "--seconds takes a number from 1 to 86400, not \"-5\"",
       "Usage: velto-link-demo"},
      {tools + "/velto-link-demo", {"--seconds", "abc"}, "\"abc\"", "Usage: velto-link-demo"},
      {tools + "/velto-link-demo", {"--seconds", "3000000"}, "\"3000000\"", "Usage: velto-link-demo"},
      {tools + "/velto-link-demo", {"--seconds", "0"}, "\"0\"", "Usage: velto-link-demo"},
      {tools + "/velto-link-demo", {"--seconds", "2x"}, "\"2x\"", "Usage: velto-link-demo"},
      {tools + "/velto-link-demo", {"--port", "abc"}, "--port takes a number from 0 to 65535, not \"abc\"",
       "Usage: velto-link-demo"},
      {tools + "/velto-link-demo", {"--port", "70000"}, "\"70000\"", "Usage: velto-link-demo"},
      {tools + "/velto-link-demo", {"--port", ""}, "--port takes", "Usage: velto-link-demo"},
      {tools + "/velto-sim", {"--x"}, "--x", "Usage: velto-sim [options]"},
      {bin + "/velto-driver-host", {"--x"}, "--x", "Usage: velto-driver-host [--root DIR] [--daemon]"},
      // Not the default root in its place.
      {bin + "/velto-driver-host", {"--root", ""}, "--root takes a folder, not an empty text",
       "Usage: velto-driver-host"},
      {bin + "/reg", {"--x"}, "Invalid syntax.", "Type \"REG /?\" for usage."},
      {bin + "/reg", {"query", "HKLM\\HARDWARE", "/x"}, "Invalid syntax.", "Type \"REG QUERY /?\" for usage."},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(ShellLine(c.program, c.args));
    const std::string root = TempFolder("root");
    ASSERT_FALSE(root.empty());
    const velto_test::ProgramRun run = velto_test::RunProgram(
        c.program, c.args, {"VELTO_ROOT=" + root, "HOME=" + home, "PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=offscreen"},
        work, 10);
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("\n" + c.usageLine), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(fs::is_empty(root));
    EXPECT_TRUE(fs::is_empty(home));
    EXPECT_TRUE(fs::is_empty(work));
    fs::remove_all(root);
  }

  // The window system's options are not the program's: it starts, and waits (killed at the end of
  // the wait, or once Quintaro's first box shows it got past its command line).
  struct Started {
    std::string program;
    std::vector<std::string> args;
    std::string startedWhen;  // standard error that shows it started; "": still running at the end
  } started[] = {
      {bin + "/Quintaro", {"-platform", "offscreen"}, "Varessa: Virtual COM Driver not installed"},
      // The document the registered open command passes is taken (and nothing read from it).
      {bin + "/Quintaro",
       {"-platform", "offscreen", work + "/config.rkc"},
       "Varessa: Virtual COM Driver not installed"},
      {bin + "/Drevlin", {"-platform", "offscreen"}, ""},
      {bin + "/Gorvane", {"-platform", "offscreen", "-style", "Fusion"}, ""},
      {bin + "/Lumivar", {"-platform", "offscreen"}, ""},
  };
  constexpr int kStillRunningS = 3;
  for (const Started& c : started) {
    SCOPED_TRACE(ShellLine(c.program, c.args));
    const std::string root = TempFolder("root");
    ASSERT_FALSE(root.empty());
    const auto begin = std::chrono::steady_clock::now();
    const velto_test::ProgramRun run =
        velto_test::RunProgram(c.program, c.args, {"VELTO_ROOT=" + root, "HOME=" + home, "PATH=/usr/bin:/bin"}, work,
                               c.startedWhen.empty() ? kStillRunningS : 30, false, c.startedWhen);
    const auto took = std::chrono::steady_clock::now() - begin;
    if (c.startedWhen.empty()) {
      EXPECT_EQ(run.status, -1) << run.out << run.err;
      EXPECT_GE(took, std::chrono::seconds(kStillRunningS)) << run.out << run.err;
    } else {
      EXPECT_NE(run.err.find(c.startedWhen), std::string::npos) << run.err;
    }
    EXPECT_EQ(run.err.find("Usage:"), std::string::npos) << run.err;
    fs::remove_all(root);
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
    SCOPED_TRACE(ShellLine(sim, args));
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

// velto-sim refuses an address it cannot use and a text not of its option's form, with a message
// that names the option and the form it takes, and exit status 2, before any link; a name is
// looked up, but one under .invalid never (it cannot resolve), so no row asks a name server.
// Listening on an address that is not this machine's ends the run with status 1 instead of idling.
TEST(ProgramCommandLine, SimulatorRefusesAddressesAndTextsItCannotUse) {
  const std::string sim = std::string(VELTO_TOOLS_DIR) + "/velto-sim";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;  // the start of standard error ("" for a run that must go well)
    std::string form;     // what the message must also say
  } cases[] = {
      {{"--host", "999.1.1.1"}, 2, "velto-sim: --host", "999.1.1.1"},
      {{"--host", "127.1"}, 2, "velto-sim: --host", "an IPv4 address such as 127.0.0.1"},
      {{"--host", ""}, 2, "velto-sim: --host", "an IPv4 address such as 127.0.0.1"},
      {{"--host", "no-such-host.invalid"}, 2, "velto-sim: --host", "no-such-host.invalid"},
      {{"--host", "NO-SUCH-HOST.INVALID."}, 2, "velto-sim: --host", "does not resolve"},
      {{"--mode", "client", "--port", "8000", "--host", "no-such-host.invalid"}, 2, "velto-sim: --host",
       "does not resolve"},
      {{"--mac", "00.11.22"}, 2, "velto-sim: --mac", "XX.XX.XX.XX.XX.XX"},
      // Each of the six parts exactly two hex digits, '.' between them and nothing after them.
      {{"--mac", "00.11.22.33.44.55junk"}, 2, "velto-sim: --mac", "not \"00.11.22.33.44.55junk\""},
      {{"--mac", "-1.-1.-1.-1.-1.-1"}, 2, "velto-sim: --mac", "XX.XX.XX.XX.XX.XX"},
      {{"--mac", " 1.11.22.33.44.55"}, 2, "velto-sim: --mac", "XX.XX.XX.XX.XX.XX"},
      {{"--mac", "00:11:22:33:44:55"}, 2, "velto-sim: --mac", "XX.XX.XX.XX.XX.XX"},
      {{"--mac", "0.11.22.33.44.555"}, 2, "velto-sim: --mac", "XX.XX.XX.XX.XX.XX"},
      // Upper or lower case, each device counting up from it.
      {{"--mac", "0a.BB.cc.DD.ee.FF", "--devices", "2"}, 0, "", "[0A.BB.CC.DD.EF.00 ch 1] listening on 127.0.0.1:"},
      {{"--config-split", "100,x"}, 2, "velto-sim: --config-split", "300,212"},
      {{"--channels", "1,x"}, 2, "velto-sim: --channels", "1-8"},
      // A documentation address (TEST-NET-1): binding to it sends nothing and fails.
      {{"--host", "192.0.2.1"}, 1, "velto-sim: ", "192.0.2.1"},
      {{"--host", "127.0.0.1"}, 0, "", "listening on 127.0.0.1:"},
      {{"--host", "localhost"}, 0, "", "listening on 127.0.0.1:"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--mode", "server", "--port", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    for (const char* more : {"--duration", "1", "--setting-port", "0"}) args.push_back(more);
    SCOPED_TRACE(ShellLine(sim, args));
    ASSERT_FALSE(c.form.empty()) << "every row names what its message must say";
    const velto_test::ProgramRun run = velto_test::RunProgram(sim, args, {"PATH=/usr/bin:/bin"}, {}, 10);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    if (c.status == 0) {
      EXPECT_EQ(run.err, "");
      EXPECT_NE(run.out.find(c.form), std::string::npos) << run.out;
      continue;
    }
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.form), std::string::npos) << run.err;
    if (c.status == 2) {
      EXPECT_EQ(run.out, "") << "nothing started";
    }
  }
}

}  // namespace
