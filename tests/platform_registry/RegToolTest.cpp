// The `reg` program: its output layout for queries and its exit codes, run as users run it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "Registry.h"
#include "ScopedFullDisk.h"
#include "SystemRoot.h"
#include "TempRoot.h"

namespace {

class RegToolTest : public TempRootTest {
 protected:
  // Runs reg with the arguments; output is stdout and stderr together. environment: assignments
  // put before the command ("VELTO_TEST_WRITE_FAULT=half").
  int Run(const std::string& args, std::string* output, const std::string& environment = {}) {
    std::string cmd = environment + " exec " + Program() + " " + args + " 2>&1 </dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    output->clear();
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output->append(buf, n);
    int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The same as uid and gid 65534, a user without root's rights (root gives them up in a child).
  int RunWithoutRoot(const std::string& args, std::string* output) {
    // The checkout may lie in a folder only its owner may enter (as mktemp -d makes it): that user
    // runs a copy of reg from a folder open to all.
    char folder[] = "/tmp/velto-reg-other-XXXXXX";
    if (::mkdtemp(folder) == nullptr || ::chmod(folder, 0755) != 0) return -1;
    const std::string copy = std::string(folder) + "/reg";
    std::error_code error;
    std::filesystem::copy_file(Program(), copy, error);
    const int status = error || ::chmod(copy.c_str(), 0755) != 0 ? -1 : RunAsOtherUser(copy, args, output);
    std::filesystem::remove_all(folder, error);
    return status;
  }
  std::string Program() const {
    if (!m_program.empty()) return m_program;
    // Under CTest VELTO_BIN_DIR names the programs' folder; run by hand, it lies beside tests/.
    const char* bin = std::getenv("VELTO_BIN_DIR");
    return (bin && *bin ? std::string(bin) : velto::ProgramDir() + "../bin") + "/reg";
  }
  std::string m_program;  // reg run by Run, when not the built one
  // Runs program as uid and gid 65534.
  int RunAsOtherUser(const std::string& program, const std::string& args, std::string* output) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
      m_program = program;
      std::string out;
      const int status = Run(args, &out);
      [[maybe_unused]] const ssize_t said = ::write(fds[1], out.data(), out.size());
      ::_exit(status < 0 ? 101 : status);
    }
    ::close(fds[1]);
    output->clear();
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) output->append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // A value as this process reads it through the registry calls ("" when it cannot).
  static std::string ValueOf(const char* key, const char* name) {
    HKEY k = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return "";
    char data[1024] = {};
    DWORD size = sizeof data - 1;
    const LONG r = RegQueryValueEx(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(k);
    return r == ERROR_SUCCESS ? data : "";
  }
};

TEST_F(RegToolTest, QueryAddDelete) {
  std::string out;
  ASSERT_EQ(Run("add 'HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM' /v '\\Device\\Serial0' /d COM1 /f", &out), 0) << out;
  EXPECT_EQ(out, "The operation completed successfully.\n");
  ASSERT_EQ(Run("add 'HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM' /v '\\Device\\VirSerial000' /t REG_SZ /d COM3 /f", &out),
            0);
  ASSERT_EQ(Run("add 'HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM\\Sub' /ve /d x /f", &out), 0);
  EXPECT_EQ(Run("query 'HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM'", &out), 0);
  EXPECT_EQ(out,
            "\nHKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM\n"
            "    \\Device\\Serial0    REG_SZ    COM1\n"
            "    \\Device\\VirSerial000    REG_SZ    COM3\n\n"
            "HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM\\Sub\n");

  ASSERT_EQ(Run("add 'HKCU\\Software\\T' /v D /t REG_DWORD /d 0x1C /f", &out), 0);
  ASSERT_EQ(Run("add 'HKCU\\Software\\T' /v M /t REG_MULTI_SZ /d 'a\\0b' /f", &out), 0);
  ASSERT_EQ(Run("add 'HKCU\\Software\\T' /v B /t REG_BINARY /d 00fa01 /f", &out), 0);
  ASSERT_EQ(Run("add 'HKCU\\Software\\T\\S' /v E /t REG_EXPAND_SZ /d %X% /f", &out), 0);
  EXPECT_EQ(Run("query 'HKCU\\Software\\T' /s", &out), 0);
  EXPECT_EQ(out,
            "\nHKEY_CURRENT_USER\\Software\\T\n"
            "    D    REG_DWORD    0x1c\n"
            "    M    REG_MULTI_SZ    a\\0b\n"
            "    B    REG_BINARY    00FA01\n\n"
            "HKEY_CURRENT_USER\\Software\\T\\S\n"
            "    E    REG_EXPAND_SZ    %X%\n\n");
  EXPECT_EQ(Run("query 'HKCU\\Software\\T' /v d", &out), 0);
  EXPECT_EQ(out, "\nHKEY_CURRENT_USER\\Software\\T\n    D    REG_DWORD    0x1c\n\n");

  // The tool writes what the library reads.
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\T", 0, KEY_READ, &k), ERROR_SUCCESS);
  DWORD v = 0, size = 4;
  ASSERT_EQ(RegQueryValueEx(k, "D", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
  EXPECT_EQ(v, 0x1Cu);
  RegCloseKey(k);

  // Without /f a change asks first; no answer means no change.
  EXPECT_EQ(Run("delete 'HKCU\\Software\\T' /v D", &out), 1);
  ASSERT_EQ(Run("delete 'HKCU\\Software\\T' /v D /f", &out), 0);
  EXPECT_EQ(Run("query 'HKCU\\Software\\T' /v D", &out), 1);
  EXPECT_EQ(out, "ERROR: The system was unable to find the specified registry key or value.\n");
  // /va takes every value of the key, in one write, and leaves its subkeys.
  ASSERT_EQ(Run("delete 'HKCU\\Software\\T' /va /f", &out), 0) << out;
  EXPECT_EQ(Run("query 'HKCU\\Software\\T' /s", &out), 0);
  EXPECT_EQ(out,
            "\nHKEY_CURRENT_USER\\Software\\T\n\n"
            "HKEY_CURRENT_USER\\Software\\T\\S\n"
            "    E    REG_EXPAND_SZ    %X%\n\n");
  ASSERT_EQ(Run("delete 'HKCU\\Software\\T' /f", &out), 0);
  EXPECT_EQ(Run("query 'HKCU\\Software\\T'", &out), 1);
}

TEST_F(RegToolTest, BadArguments) {
  std::string out;
  const char* cases[] = {"",
                         "frobnicate HKLM",
                         "query",
                         "query 'HKXX\\Software'",
                         "add 'HKCU\\X' /t REG_DWORD /v N /d nope /f",
                         "add 'HKCU\\X' /v N /t REG_BINARY /d 123 /f",
                         "query HKLM /bogus"};
  // A command line it cannot use is told apart from a failed operation.
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    EXPECT_EQ(Run(c, &out), 2) << out;
  }
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "X", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);

  // A broken hive is named as such, with the file and line, and left alone.
  ASSERT_EQ(Run("add 'HKCU\\Software\\A' /f", &out), 0);
  WriteAll(Path("registry/user.reg"), "Velto Registry Hive 1\n[HKEY_CURRENT_USER]\n\"x\"=bogus\n");
  EXPECT_EQ(Run("query 'HKCU\\Software'", &out), 1);
  EXPECT_NE(out.find("ERROR: The configuration registry database is corrupt: " + Path("registry/user.reg") +
                     " is damaged (line 3: an unknown value form)."),
            std::string::npos)
      << out;
  EXPECT_EQ(Run("add 'HKCU\\Software\\B' /f", &out), 1);
  EXPECT_EQ(ReadAll(Path("registry/user.reg")), "Velto Registry Hive 1\n[HKEY_CURRENT_USER]\n\"x\"=bogus\n");
}

// The tool writes only what every reader takes back: an add past the depth limit, past the bound
// of a hive or on a full disk fails with its reason and a non-zero status, and the hive stays byte
// for byte as it was, the Run value in it still read by every program. A new key and its value are
// one write: a value refused takes its key with it.
TEST_F(RegToolTest, AddPastTheLimitsFailsAndKeepsTheHive) {
  const std::string run = "'HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run'";
  std::string out;
  ASSERT_EQ(Run("add " + run + " /v VeltoManager /d /opt/velto/Quintaro /f", &out), 0) << out;
  // Nearly a full hive: one more value of 60 KB takes it past its bound.
  HKEY big = nullptr;
  ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, "Software\\Big", &big), ERROR_SUCCESS);
  const std::string filler((8 << 20) - 40000, 'f');
  ASSERT_EQ(RegSetValueEx(big, "filler", 0, REG_SZ, reinterpret_cast<const BYTE*>(filler.c_str()),
                          static_cast<DWORD>(filler.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(big);
  const std::string before = ReadAll(Path("registry/user.reg"));

  std::string deep = "HKCU";
  for (int i = 0; i < 513; ++i) deep += "\\k";
  // Room for the new key's header, not for its value as well.
  const rlim_t keyOnly = before.size() + 64;
  const struct {
    const char* what;
    std::string args;
    int status;
    const char* said;
    rlim_t fullDisk;  // 0: room enough
  } cases[] = {
      {"a key 513 levels deep", "add '" + deep + "' /f", 2, "at most 512 levels deep", 0},
      {"a value past the bound", "add 'HKCU\\Software\\Big' /v more /t REG_SZ /d " + std::string(60000, 'v') + " /f", 1,
       "would grow beyond the 8 MiB a hive may hold. Nothing was changed.", 0},
      {"a new key whose value is past the bound",
       "add 'HKCU\\Software\\X' /v small /t REG_SZ /d " + std::string(60000, 'v') + " /f", 1,
       "would grow beyond the 8 MiB a hive may hold. Nothing was changed.", 0},
      {"a new key and its value on a full disk", "add 'HKCU\\Software\\X' /v small /d " + std::string(200, 's') + " /f",
       1, "Nothing was changed.", keyOnly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::optional<velto_test::ScopedFullDisk> full;
      if (c.fullDisk) full.emplace(c.fullDisk);
      EXPECT_EQ(Run(c.args, &out), c.status) << out;
    }
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
    EXPECT_EQ(out.find("completed successfully"), std::string::npos) << out;
    EXPECT_TRUE(ReadAll(Path("registry/user.reg")) == before) << "the hive changed";
    EXPECT_EQ(Run("query " + run + " /v VeltoManager", &out), 0) << out;
    EXPECT_NE(out.find("VeltoManager    REG_SZ    /opt/velto/Quintaro"), std::string::npos) << out;
  }
}

// /va takes every value of a key, also one whose name is thousands of characters long (a name of
// 10000 two-byte letters is within the 16383 characters a value name may have), or none: the tool
// never says it is done while values are left.
TEST_F(RegToolTest, DeleteAllValuesTakesEveryValue) {
  const std::string user = Path("registry/user.reg");
  std::string longName;
  for (int i = 0; i < 10000; ++i) longName += "\xc3\xa9";
  ::mkdir(Path("registry").c_str(), 0700);
  WriteAll(user, "Velto Registry Hive 1\n[HKEY_CURRENT_USER\\Software\\T]\n\"first\"=\"1\"\n\"" + longName +
                     "\"=\"2\"\n\"last\"=\"3\"\n[HKEY_CURRENT_USER\\Software\\T\\Sub]\n\"kept\"=\"4\"\n");
  std::string out;
  ASSERT_EQ(Run("delete 'HKCU\\Software\\T' /va /f", &out), 0) << out;
  EXPECT_EQ(out, "The operation completed successfully.\n");
  EXPECT_EQ(Run("query 'HKCU\\Software\\T' /s", &out), 0);
  EXPECT_EQ(out,
            "\nHKEY_CURRENT_USER\\Software\\T\n\n"
            "HKEY_CURRENT_USER\\Software\\T\\Sub\n"
            "    kept    REG_SZ    4\n\n");
}

// A hive deeper than any key may be, or one that is a loop of links, is named with what is wrong
// with it; the tool ends as it does for any failure (no crash however deep the file goes), and
// the file stays as it is.
TEST_F(RegToolTest, HiveTheReaderRefusesIsNamedWithItsReason) {
  std::string out;
  ASSERT_EQ(Run("add 'HKCU\\Software\\A' /f", &out), 0) << out;
  const std::string user = Path("registry/user.reg");
  const auto deepHive = [](int depth) {
    std::string text = "Velto Registry Hive 1\n[HKEY_CURRENT_USER";
    for (int i = 0; i < depth; ++i) text += "\\k";
    return text + "]\n";
  };
  const struct {
    const char* what;
    std::string text;  // empty: a loop of links
    const char* said;
  } cases[] = {
      {"40000 levels", deepHive(40000),
       "ERROR: The configuration registry database is corrupt: %s is damaged (line 2: a key more than 512 levels "
       "below HKEY_CURRENT_USER)."},
      {"513 levels", deepHive(513), "ERROR: The configuration registry database is corrupt: %s is damaged (line 2: "},
      {"a loop of links", "", "ERROR: The registry file %s cannot be read (Too many levels of symbolic links)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(user.c_str());
    if (c.text.empty())
      ASSERT_EQ(::symlink(user.c_str(), user.c_str()), 0);
    else
      WriteAll(user, c.text);
    std::string said = c.said;
    said.replace(said.find("%s"), 2, user);
    EXPECT_EQ(Run("query 'HKCU\\Software'", &out), 1) << out;
    EXPECT_NE(out.find(said), std::string::npos) << out;
    EXPECT_EQ(Run("add 'HKCU\\Software\\B' /f", &out), 1) << out;
    EXPECT_NE(out.find(said), std::string::npos) << out;
    if (!c.text.empty()) {
      EXPECT_EQ(ReadAll(user), c.text);
    }
  }
}

// A root that another user owns, or that others may write, is refused by the program with a
// message that names it, and nothing is written there.
TEST_F(RegToolTest, RootThatOthersControlIsRefused) {
  std::string out;
  ASSERT_EQ(Run("add 'HKCU\\Software\\T' /v V /d x /f", &out), 0) << out;
  const bool asRoot = ::geteuid() == 0;
  if (asRoot)
    ASSERT_EQ(::chown(m_root.c_str(), 65534, static_cast<gid_t>(-1)), 0);
  else
    ASSERT_EQ(::chmod(m_root.c_str(), 0770), 0);
  EXPECT_NE(Run("add 'HKCU\\Software\\T' /v W /d planted /f", &out), 0);
  EXPECT_NE(out.find("Bad owner or permissions on " + m_root), std::string::npos) << out;
  EXPECT_NE(out.find(asRoot ? "owned by uid 65534" : "writable by group or others"), std::string::npos) << out;
  if (asRoot)
    ASSERT_EQ(::chown(m_root.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
  else
    ASSERT_EQ(::chmod(m_root.c_str(), 0700), 0);
  EXPECT_NE(Run("query 'HKCU\\Software\\T' /v W", &out), 0) << "the refused write happened: " << out;
}

}  // namespace

namespace {

// A hive with another hard link is written in place. reg killed at any step of that write leaves
// a hive that every process reads as the version before, whole: the next reg, and this process,
// which had read the hive before and reads it again after the take-back (whichever comes first).
// Then a change that lands is seen by every process.
TEST_F(RegToolTest, AnAddKilledInTheMiddleOfAWriteInPlaceLeavesTheHiveAsItWas) {
  std::string out;
  ASSERT_EQ(Run("add 'HKCU\\Software\\A' /v Kept /d before /f", &out), 0) << out;
  // Values after the one that changes, so that a cut in the middle would mix two texts.
  HKEY big = nullptr;
  ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, "Software\\Big", &big), ERROR_SUCCESS);
  for (int i = 0; i < 200; ++i) {
    const std::string name = "value" + std::to_string(i);
    const std::string value(2000, static_cast<char>('a' + i % 26));
    ASSERT_EQ(RegSetValueEx(big, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>(value.size() + 1)),
              ERROR_SUCCESS);
  }
  RegCloseKey(big);
  const std::string user = Path("registry/user.reg");
  const std::string link = Path("user-link.reg");
  ASSERT_EQ(::link(user.c_str(), link.c_str()), 0);
  const std::string before = ReadAll(user);
  ASSERT_EQ(ValueOf("Software\\A", "Kept"), "before");
  const std::string longer = "after, and much longer than before: " + std::string(300, 'x');
  int n = 0;
  for (const char* step : {"journal", "half", "written", "flushed"}) {
    SCOPED_TRACE(step);
    EXPECT_EQ(Run("add 'HKCU\\Software\\A' /v Kept /d '" + longer + "' /f", &out,
                  std::string("VELTO_TEST_WRITE_FAULT=") + step),
              -1)
        << out;
    EXPECT_TRUE(std::filesystem::exists(user + ".velto-journal"));
    if (n++ % 2 == 0) {
      EXPECT_EQ(ValueOf("Software\\A", "Kept"), "before");
      EXPECT_EQ(Run("query 'HKCU\\Software\\A' /v Kept", &out), 0) << out;
    } else {
      EXPECT_EQ(Run("query 'HKCU\\Software\\A' /v Kept", &out), 0) << out;
      EXPECT_EQ(ValueOf("Software\\A", "Kept"), "before");
    }
    EXPECT_NE(out.find("Kept    REG_SZ    before"), std::string::npos) << out;
    EXPECT_TRUE(ReadAll(user) == before);
    EXPECT_TRUE(ReadAll(link) == before);
    EXPECT_FALSE(std::filesystem::exists(user + ".velto-journal"));
  }
  ASSERT_EQ(Run("add 'HKCU\\Software\\A' /v Kept /d '" + longer + "' /f", &out), 0) << out;
  EXPECT_EQ(ValueOf("Software\\A", "Kept"), longer);
  EXPECT_TRUE(ReadAll(link) == ReadAll(user));
}

// A hive of another owner that the user may write is written in place, and the user may not set
// its time: the change lands, is told as made, and every process reads it.
TEST_F(RegToolTest, AnAddToAHiveOfAnotherOwnerIsToldAsMadeAndSeenByAll) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the other owner";
  std::string out;
  ASSERT_EQ(Run("add 'HKCU\\Software\\T' /v V /d before /f", &out), 0) << out;
  ASSERT_EQ(ValueOf("Software\\T", "V"), "before");
  // The root and its registry folder are the user's; the hive stays root's, open to all to write.
  const std::string registry = Path("registry");
  const std::string user = Path("registry/user.reg");
  ASSERT_EQ(::chown(m_root.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(registry.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::unlink(Path("registry/.lock").c_str()), 0);
  ASSERT_EQ(::chmod(user.c_str(), 0666), 0);
  const int status = RunWithoutRoot("add 'HKCU\\Software\\T' /v V /d after /f", &out);
  ASSERT_EQ(::chown(m_root.c_str(), 0, 0), 0);
  ASSERT_EQ(::chown(registry.c_str(), 0, 0), 0);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "The operation completed successfully.\n");
  struct stat st {};
  ASSERT_EQ(::stat(user.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(ValueOf("Software\\T", "V"), "after");
  EXPECT_EQ(Run("query 'HKCU\\Software\\T' /v V", &out), 0) << out;
  EXPECT_NE(out.find("V    REG_SZ    after"), std::string::npos) << out;
}

}  // namespace
