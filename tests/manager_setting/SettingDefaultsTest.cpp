// The per-model default files as plain file code: byte arrays, text widths, defaults, and a save
// that reports success only when every key was written.
#include <QFile>
#include <fstream>
#include <map>

#include "IniFile.h"
#include "SettingDefaults.h"
#include "SettingFixture.h"

using namespace setting_test;

namespace {

// Each test writes and reads the defaults file of model 0x0104 under the fixture's own program
// folder.
class DefaultsTest : public SettingFixture {
 protected:
  std::string FilePath() const { return ProgramPath("Default/0104.ini").toStdString(); }
  // The folder is made first: an ofstream on a missing folder does not throw, it just writes
  // nothing.
  void WriteFile(const std::string& text) {
    QDir().mkpath(ProgramPath("Default"));
    std::ofstream(FilePath()) << text;
  }
};

// Remembers the keys and fails the writes it is told to.
class RecordingSink : public IDefaultKeySink {
 public:
  // failAt is the one-based number of the write that fails. With 0 no write matches, so every
  // write succeeds.
  explicit RecordingSink(int failAt) : m_failAt(failAt) {}
  BOOL WriteInt(const std::string& s, const std::string& k, int v) override { return Take(s + "/" + k); }
  BOOL WriteString(const std::string& s, const std::string& k, const std::string&) override {
    return Take(s + "/" + k);
  }
  BOOL WriteBinary(const std::string& s, const std::string& k, const BYTE*, UINT) override { return Take(s + "/" + k); }
  std::vector<std::string> keys;

 private:
  // The key is recorded before success is decided, so keys also lists a failed write.
  BOOL Take(const std::string& key) {
    keys.push_back(key);
    return static_cast<int>(keys.size()) == m_failAt ? 0 : 1;
  }
  int m_failAt;
};

}  // namespace

// Each case writes a [COM1] section into a 4-byte buffer preset to 9s. The expected count is the
// smaller of the stated count and the letter pairs present: 7 with two pairs gives 2, and 4 with
// five pairs gives 4, capped at the buffer. A negative count takes the pairs present, and a
// missing key of either kind gives 0. Bytes past the count are zeroed, not left at 9.
TEST_F(DefaultsTest, ByteArraysTakeTheSmallerCountAndNeverANegativeOne) {
  struct Case {
    const char* count;  // null: no count key
    const char* bytes;  // null: no array key
    uint32_t expected;
    uint8_t first, second;
  } cases[] = {
      {"7", "NAKA", 2, 0x0D, 0x0A}, {"1", "NAKA", 1, 0x0D, 0x00}, {"-1", "NAKA", 2, 0x0D, 0x0A},
      {"-1", nullptr, 0, 0, 0},     {nullptr, "NAKA", 0, 0, 0},   {"4", "BACADAEAFA", 4, 0x01, 0x02},
      {"2", "NAK", 1, 0x0D, 0x00},  // a last unpaired letter counts for nothing
  };
  for (const Case& c : cases) {
    std::string text = "[COM1]\n";
    if (c.count) text += std::string("InceptBytesLength=") + c.count + "\n";
    if (c.bytes) text += std::string("InceptBytes=") + c.bytes + "\n";
    WriteFile(text);
    CIniFile file(FilePath());
    uint8_t bytes[4] = {9, 9, 9, 9};
    // Streaming the file text names the failing case, which the loop would otherwise hide.
    EXPECT_EQ(ReadDefaultBytes(file, "COM1", "InceptBytesLength", "InceptBytes", bytes), c.expected) << text;
    EXPECT_EQ(bytes[0], c.first) << text;
    EXPECT_EQ(bytes[1], c.second) << text;
  }
}

// With no file, every record gets its built-in default. Channel n's LocalPort is 8000+n-1, so the
// third channel gets 8002. The preset InceptBytesLength of 3 is reset to 0, while the preset
// Baudrate of 4800 is left as it was.
TEST_F(DefaultsTest, MissingFileGivesEveryDefaultAndChannelSectionsFollowTheNumber) {
  VeltoModelInfo model{};
  model.HasDns = model.HasFlowCtrl = model.HasPackBytes = model.HasProxy = 1;
  VeltoNetSetting net{};
  VeltoSocketSetting sockets[3]{};
  VeltoComSetting coms[3]{};
  for (auto& c : coms) c.InceptBytesLength = 3, c.Baudrate = 4800;
  CIniFile missing(FilePath());
  LoadDefaultFile(missing, {&model, &net, sockets, coms, 3});
  EXPECT_EQ(net.UseStaticIp, 1);
  EXPECT_EQ(velto::FieldText(net.DnsServer), "0.0.0.0");
  EXPECT_EQ(sockets[2].LocalPort, 8002);
  EXPECT_EQ(sockets[2].ProxyPort, 65535);
  EXPECT_EQ(velto::FieldText(sockets[2].Proxy), "255.255.255.255");
  EXPECT_EQ(velto::FieldText(sockets[2].PeerDn), "");
  EXPECT_EQ(coms[2].MaxFrameLength, 1000);
  EXPECT_EQ(coms[2].IntervalTimeout, 20);
  EXPECT_EQ(coms[2].InceptBytesLength, 0u);
  EXPECT_EQ(coms[2].Baudrate, 4800);

  // Channel 3 reads its own sections; a text longer than its field is cut to the field and the
  // next field is untouched.
  WriteFile("[Socket3]\nLocalPort=9300\nPeerAddr=123456789012345678901234567\nPeerPort=9400\n[COM3]\nBaudrate=300\n");
  // The arrays keep the first load's values. Channel 2 still holding 8001 shows that only the
  // [Socket3] and [COM3] sections reached channel 3.
  CIniFile file(FilePath());
  LoadDefaultFile(file, {&model, &net, sockets, coms, 3}, true);
  EXPECT_EQ(sockets[2].LocalPort, 9300);
  // The 27-character PeerAddr keeps its first 20 characters, and PeerPort after it still reads
  // 9400.
  EXPECT_EQ(velto::FieldText(sockets[2].PeerAddr), "12345678901234567890");
  EXPECT_EQ(sockets[2].PeerPort, 9400);
  EXPECT_EQ(sockets[1].LocalPort, 8001);
  EXPECT_EQ(coms[2].Baudrate, 300);  // the default setting command reads the line settings
  // There is no [COM2] section, so channel 2's Parity comes from the built-in default, 256.
  EXPECT_EQ(coms[1].Parity, 256);
}

// A listing sink shows the write order for one channel of a model with only HasPackBytes: four
// network keys, the COM1 keys with both byte arrays, then the Socket1 keys. No DNS, flow-control
// or proxy key is written.
TEST_F(DefaultsTest, SaveIsSuccessOnlyWhenEveryKeyWasWritten) {
  VeltoModelInfo model{};
  model.HasPackBytes = 1;
  VeltoNetSetting net{};
  VeltoSocketSetting sockets[1]{};
  VeltoComSetting coms[1]{};
  const SettingRecords records{&model, &net, sockets, coms, 1};
  RecordingSink all(0);
  EXPECT_EQ(SaveDefaultFile(all, records), SaveDefaultResult::Saved);
  EXPECT_EQ(all.keys, (std::vector<std::string>{"Network/UseStaticIp", "Network/Addr", "Network/NetMask",
                                                "Network/Gateway", "COM1/MaxFrameLength", "COM1/IntervalTimeout",
                                                "COM1/InceptBytesLength", "COM1/InceptBytes", "COM1/TermBytesLength",
                                                "COM1/TermBytes", "Socket1/LocalPort", "Socket1/PeerAddr",
                                                "Socket1/PeerPort", "Socket1/WorkMode", "Socket1/UseSocket"}));
  RecordingSink first(1);
  // A failure on the very first write is reported as NothingWritten.
  EXPECT_EQ(SaveDefaultFile(first, records), SaveDefaultResult::NothingWritten);
  EXPECT_EQ(first.keys.size(), 1u);
  RecordingSink later(9);
  // Write 9 is COM1/TermBytesLength. Failing it gives Incomplete, yet all 15 writes are still
  // attempted.
  EXPECT_EQ(SaveDefaultFile(later, records), SaveDefaultResult::Incomplete);
  EXPECT_EQ(later.keys.size(), all.keys.size());  // the rest is still written
}
