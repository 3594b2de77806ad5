// Every reader of a file the programs keep, after a save of that file in place was killed half
// way: the read takes the old version back, and Quintaro's log says so exactly once, whoever read
// it (the application, the look, the registry, the driver's pid file, an .ini or .inf text) and on
// whichever thread. Contents are generated anew for each round.
#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ArchiveStream.h"
#include "DeviceInstall.h"
#include "DriverChannel.h"
#include "FaceIni.h"
#include "FileUtil.h"
#include "IniFile.h"
#include "QuintaroApp.h"
#include "Registry.h"
#include "SkinFramework.h"
#include "StoredFile.h"
#include "StoredReportCapture.h"
#include "TestRoot.h"

namespace {

namespace fs = std::filesystem;

// Picks the length first, 1 to most, then overwrites every letter with a random lowercase one;
// with most 12 a word has 1 to 12 letters.
std::string Word(std::mt19937& rng, std::size_t most) {
  std::uniform_int_distribution<std::size_t> length(1, most);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::string word(length(rng), 'a');
  for (char& c : word) c = static_cast<char>(letter(rng));
  return word;
}

// An .ini text of many keys, so that half of a write is many lines.
std::string IniText(std::mt19937& rng, const std::string& section) {
  std::string text = "[" + section + "]\n";
  // Each key is a word followed by its index, and a word holds only letters, so no two keys in one
  // text are the same.
  const int keys = std::uniform_int_distribution<int>(50, 400)(rng);
  for (int i = 0; i < keys; ++i) text += Word(rng, 12) + std::to_string(i) + "=" + Word(rng, 40) + "\n";
  return text;
}

// A count, then per entry an address string followed by a name word when names is set or else a
// number below 0x200.
std::string TableText(std::mt19937& rng, bool names) {
  CArchiveWriter w;
  const int entries = std::uniform_int_distribution<int>(100, 1500)(rng);
  w.WriteCount(static_cast<std::uint32_t>(entries));
  for (int i = 0; i < entries; ++i) {
    // The entry index is split into two parts: i = 300 gives "00.1E.C0.1.44", since 300 / 256 = 1
    // and 300 % 256 = 44.
    w.WriteString("00.1E.C0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    if (names)
      w.WriteString(Word(rng, 30));
    else
      w.WriteU32(static_cast<std::uint32_t>(rng() % 0x200));
  }
  return w.Data();
}

// One reader under test: where its file lives, how to make the old version, and how to read it
// back.
struct Reader {
  const char* name;
  std::function<std::string()> path;  // the file, made when the round starts
  // Passed to CutWriteInPlace; PidFile also selects a fixed new content.
  velto::StoredKind kind;
  // Makes the file the read takes back (its old version); the new one is what a killed save brought.
  std::function<void(const std::string& path, std::mt19937& rng)> make;
  std::function<void(CQuintaroApp& app, const std::string& path)> read;
  bool anyThread;  // a reader that a thread of the bridge may call
};

}  // namespace

TEST(TakeBackReport, EveryReaderOfAKeptFileHasItsTakeBackToldOnceInTheLog) {
  TestRoot t;
  CQuintaroApp app;
  // Both run before the log hook below is set, so nothing they log lands in lines.
  app.NameConfigFiles();
  app.TakeFileReports();
  std::vector<std::string> lines;
  std::vector<QThread*> threads;
  // Each logged line is kept with the thread that delivered it; the test later requires every such
  // thread to be the application's own.
  app.m_hooks.log = [&](const std::string& line) {
    lines.push_back(line);
    threads.push_back(QThread::currentThread());
  };
  fs::create_directories(t.prog + "Styles");
  fs::create_directories(t.root + "/run");
  fs::create_directories(t.root + "/registry");
  fs::create_directories(t.root + "/links");
  // Builds a make that writes an IniText through WriteStoredFile under the given kind, for readers
  // whose old version is an ordinary stored settings text.
  const auto writeAs = [](velto::StoredKind kind) {
    return [kind](const std::string& path, std::mt19937& rng) {
      // A failed ASSERT here returns only from this lambda, which is why the loop checks
      // HasFatalFailure after each make.
      ASSERT_TRUE(velto::WriteStoredFile(path, IniText(rng, "Section"), nullptr, kind));
    };
  };
  const Reader readers[] = {
      {"config.ini", [&] { return t.prog + "config.ini"; }, velto::StoredKind::ConfigIni,
       [](const std::string& path, std::mt19937& rng) {
         std::string text = "[Server]\n";
         const int servers = std::uniform_int_distribution<int>(20, 300)(rng);
         for (int i = 0; i < servers; ++i)
           text += std::to_string(i) + "=10.0." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1) + ":4001\n";
         velto_test::WriteWholeFile(path, text);
       },
       [](CQuintaroApp& a, const std::string&) { a.LoadConfigFile(); }, false},
      {"name.dat", [&] { return t.prog + "name.dat"; }, velto::StoredKind::DeviceTable,
       [](const std::string& path, std::mt19937& rng) { velto_test::WriteWholeFile(path, TableText(rng, true)); },
       [](CQuintaroApp& a, const std::string&) { a.LoadNameTable(); }, false},
      {"model.dat", [&] { return t.prog + "model.dat"; }, velto::StoredKind::DeviceTable,
       [](const std::string& path, std::mt19937& rng) { velto_test::WriteWholeFile(path, TableText(rng, false)); },
       [](CQuintaroApp& a, const std::string&) { a.LoadModelTable(); }, false},
      {"Face.ini", [&] { return t.prog + "Face.ini"; }, velto::StoredKind::Settings,
       [](const std::string& path, std::mt19937& rng) {
         // The comment line of up to 20000 letters makes the file long enough that a half write
         // cuts into it.
         velto_test::WriteWholeFile(path, "[FaceSetting]\nSkinStyle=1\nToolbarStyle=2\n; " + Word(rng, 20000) + "\n");
       },
       [&](CQuintaroApp& a, const std::string&) {
         // Constructing the object is the read; its notes go to the application's log through
         // LogNote.
         CFaceIni face([&a](const std::string& line, const std::string& detail) { a.LogNote(line, detail); }, t.prog);
       },
       false},
      {"a Styles skin", [&] { return t.prog + "Styles/Office2007.cjstyles"; }, velto::StoredKind::LookFile,
       [](const std::string& path, std::mt19937& rng) {
         std::string sheet;
         for (int i = 0; i < 200; ++i) sheet += "Q" + Word(rng, 10) + " { color: @Text; }\n";
         velto_test::WriteWholeFile(path, sheet);
       },
       [&](CQuintaroApp&, const std::string& path) {
         // The skin is loaded with this scheme name, so its read goes through the skin file.
         velto::ui::LoadSkinStyleSheet(QString::fromStdString(path), QStringLiteral("NormalOffice2007.INI"));
       },
       true},
      {"a Styles colour scheme", [&] { return t.prog + "Styles/NormalOffice2007.INI"; }, velto::StoredKind::LookFile,
       [](const std::string& path, std::mt19937& rng) { velto_test::WriteWholeFile(path, IniText(rng, "Colors")); },
       [&](CQuintaroApp&, const std::string& path) {
         // The colour scheme is reached by loading the skin file beside it, with this scheme as
         // the colours.
         velto::ui::LoadSkinStyleSheet(QString::fromStdString(fs::path(path).parent_path().string() +
                                                              "/Office2007.cjstyles"),
                                       QStringLiteral("NormalOffice2007.INI"));
       },
       true},
      {"the machine hive", [&] { return t.root + "/registry/machine.reg"; }, velto::StoredKind::RegistryHive,
       [](const std::string&, std::mt19937& rng) {
         // This make ignores path and fills the hive through registry calls: 100 string values,
         // each size counting the terminating null.
         HKEY key = nullptr;
         ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\TakeBack", &key), ERROR_SUCCESS);
         for (int i = 0; i < 100; ++i) {
           const std::string value = Word(rng, 60);
           RegSetValueEx(key, ("v" + std::to_string(i)).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>(value.size() + 1));
         }
         RegCloseKey(key);
       },
       [](CQuintaroApp&, const std::string&) {
         HKEY key = nullptr;
         // Opening the key is the whole read; whether it opens is not checked.
         if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\TakeBack", 0, KEY_READ, &key) == ERROR_SUCCESS)
           RegCloseKey(key);
       },
       true},
      {"the driver host's pid file", [] { return DriverPidPath(); }, velto::StoredKind::PidFile,
       [](const std::string& path, std::mt19937& rng) {
         // A pid from 1000 to 30999.
         velto_test::WriteWholeFile(path, std::to_string(1000 + rng() % 30000) + "\n");
       },
       [](CQuintaroApp&, const std::string&) { ReadDriverPid(); }, true},
      {"an .ini text read by CIniFile", [&] { return t.prog + "Default/Model.ini"; }, velto::StoredKind::Settings,
       writeAs(velto::StoredKind::Settings),
       [](CQuintaroApp&, const std::string& path) {
         CIniFile ini;
         ini.SetFileName(path);
         // Any lookup makes the object read the file.
         ini.GetString("Section", "any");
       },
       true},
      {"a text read whole", [&] { return t.root + "/text.ini"; }, velto::StoredKind::Settings,
       writeAs(velto::StoredKind::Settings),
       [](CQuintaroApp&, const std::string& path) {
         std::string text;
         velto::fileutil::ReadFile(path, &text);
       },
       true},
      {"an .inf file copied in", [&] { return t.root + "/driver.inf"; }, velto::StoredKind::Settings,
       writeAs(velto::StoredKind::Settings),
       [](CQuintaroApp&, const std::string& path) {
         char name[4096];
         // The copy's result is ignored; only the read of the .inf matters.
         SetupCopyOEMInf(path.c_str(), nullptr, 1, 0, name, sizeof name, nullptr, nullptr);
       },
       true},
      {"an exported configuration", [&] { return t.root + "/export.rkc"; }, velto::StoredKind::ImportFile,
       [](const std::string& path, std::mt19937& rng) {
         // A count of zero followed by a long string, so the file is large.
         CArchiveWriter w;
         w.WriteCount(0);
         w.WriteString(Word(rng, 20000));
         velto_test::WriteWholeFile(path, w.Data());
       },
       [](CQuintaroApp& a, const std::string& path) { a.ImportRkcConfig(path); }, false},
  };

  // The seed is traced so a failing run can be repeated with the same contents.
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  int n = 0;
  for (int round = 0; round < 2; ++round) {
    for (const Reader& r : readers) {
      // Twelve readers, and n grows by one per reader over both rounds; reader j gets parity j in
      // round 0 and j + 1 in round 1, so each anyThread reader is read once here and once on
      // another thread.
      const bool onAThread = r.anyThread && (round + n) % 2 == 1;
      SCOPED_TRACE(std::string(r.name) + (onAThread ? ", read on another thread" : ""));
      const std::string path = r.path();
      fs::create_directories(fs::path(path).parent_path());
      // Removed first so make starts with no file left from the round before.
      fs::remove(path);
      r.make(path, rng);
      if (::testing::Test::HasFatalFailure()) return;
      // The old version; after the read the file must equal it again.
      const std::string before = velto_test::ReadWholeFile(path);
      // Another name of the file: the save is made in place, behind a journal.
      const std::string other = t.root + "/links/" + std::to_string(n++);
      // The second name is removed at the end of this reader's turn.
      ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
      std::string brought;
      while (brought.size() < before.size() + 64) brought += Word(rng, 60) + "\n";
      // The pid file instead gets a fixed pid.
      if (r.kind == velto::StoredKind::PidFile) brought = "4242424\n";
      ASSERT_TRUE(velto_test::CutWriteInPlace(path, brought, r.kind));

      // Cleared so only lines from this read are counted.
      lines.clear();
      threads.clear();
      if (onAThread)
        std::thread([&] { r.read(app, path); }).join();
      else
        r.read(app, path);
      // The expected text names the file as StoredWriteTarget gives it, not by path as is.
      const std::string told = "A write of " + velto::StoredWriteTarget(path) + " was cut short";
      const auto count = [&] {
        std::size_t c = 0;
        // A matching line adds one, any other adds nothing.
        for (const std::string& line : lines) c += line.find(told) != std::string::npos;
        return c;
      };
      // A line told on another thread comes by the window thread's event loop.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      // Events are run in slices of 20 ms until the first report arrives or 5 seconds pass.
      while (count() == 0 && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      // One more pass lets a second report, queued after the first, show up and fail the count.
      QCoreApplication::processEvents();
      std::string all;
      for (const std::string& line : lines) all += line + "\n";
      EXPECT_EQ(count(), 1u) << all;
      // Every line, wherever the read ran, must reach the hook on the application's thread.
      for (QThread* thread : threads) EXPECT_EQ(thread, QCoreApplication::instance()->thread());
      EXPECT_TRUE(velto_test::ReadWholeFile(path) == before);
      // Taken back once: a read again tells nothing more.
      lines.clear();
      // The second read always runs on this thread.
      r.read(app, path);
      QCoreApplication::processEvents();
      // The old version is already back, so the read must log no new report.
      EXPECT_EQ(count(), 0u);
      fs::remove(other);
    }
  }
}
