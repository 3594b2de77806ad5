/*
 * Maps one sheet's setting records to and from a model's default file, with a "Network" section
 * and one "COM%u" and "Socket%u" section per channel. Saving goes through IDefaultKeySink, so
 * IniKeySink over CIniFile and any other sink get the same keys in the same order, and KeyWriter
 * counts failed writes to choose the result. Loading gives every key a fixed fallback, so a
 * missing file or key still fills each field it reaches. In both directions the model's capability
 * flags decide which keys exist, and a null model counts as one with value-initialized flags.
 */
#include "SettingDefaults.h"

#include <cstdio>
#include <cstring>

#include "AppDir.h"
#include "IniFile.h"

namespace {

// Builds names such as "COM3" or "Socket3" from a form with one %u. snprintf cuts any longer
// result to 31 characters.
std::string Section(const char* form, int channel) {
  char text[32];
  std::snprintf(text, sizeof text, form, static_cast<unsigned>(channel));
  return text;
}

template <std::size_t N>
void ReadText(CIniFile& file, const std::string& section, const char* key, const char* defaultText, char (&field)[N]) {
  // The fallback text is used when the key is absent, and the result goes into the fixed char
  // array through velto::SetFieldText.
  velto::SetFieldText(field, file.GetString(section, key, defaultText));
}

// Adapts CIniFile to the sink interface, so the CIniFile overload of SaveDefaultFile can reuse the
// sink-based writer.
class IniKeySink : public IDefaultKeySink {
 public:
  explicit IniKeySink(CIniFile& file) : m_file(file) {}
  BOOL WriteInt(const std::string& s, const std::string& k, int v) override { return m_file.WriteInt(s, k, v); }
  BOOL WriteString(const std::string& s, const std::string& k, const std::string& t) override {
    return m_file.WriteString(s, k, t);
  }
  BOOL WriteBinary(const std::string& s, const std::string& k, const BYTE* b, UINT n) override {
    return m_file.WriteBinary(s, k, b, n);
  }

 private:
  CIniFile& m_file;
};

// Counts the writes that fail, so Save Default can tell a whole file from a partial one.
class KeyWriter {
 public:
  explicit KeyWriter(IDefaultKeySink& file) : m_file(file) {}
  void Int(const std::string& section, const char* key, int value) { Count(m_file.WriteInt(section, key, value)); }
  template <std::size_t N>
  void Text(const std::string& section, const char* key, const char (&field)[N]) {
    Count(m_file.WriteString(section, key, velto::FieldText(field)));
  }
  void Bytes(const std::string& section, const char* key, const uint8_t (&bytes)[4], uint32_t count) {
    // Clamps the length to the array's 4 bytes: a count of 9 writes only 4 bytes and never reads
    // past the array.
    Count(m_file.WriteBinary(section, key, bytes, count > 4 ? 4 : count));
  }
  int Failures() const { return m_failures; }

 private:
  void Count(BOOL ok) { m_failures += ok ? 0 : 1; }
  IDefaultKeySink& m_file;
  int m_failures = 0;
};

}  // namespace

std::string DefaultFilePath(uint16_t modelId) {
  char name[16];
  // Four upper-case, zero-padded hex digits: model 0x1A2 gives "01A2.ini".
  std::snprintf(name, sizeof name, "%04X.ini", static_cast<unsigned>(modelId));
  return GetAppDir() + "Default/" + name;
}

uint32_t ReadDefaultBytes(CIniFile& file, const std::string& section, const std::string& countKey,
                          const std::string& bytesKey, uint8_t (&bytes)[4]) {
  // Taken unsigned: a count of -1 is a huge number and is cut to 4, never a negative length.
  uint32_t count = static_cast<uint32_t>(file.GetInt(section, countKey, 0));
  if (count > 4) count = 4;
  std::vector<BYTE> stored;
  file.GetBinary(section, bytesKey, stored);
  // The stored data also limits the count: a count key of 3 with only 2 stored bytes returns 2.
  if (stored.size() < count) count = static_cast<uint32_t>(stored.size());
  // All four bytes are zeroed first, so bytes past the count keep no older contents, and a count
  // of 0 returns them all zero.
  std::memset(bytes, 0, 4);
  if (count > 0) std::memcpy(bytes, stored.data(), count);
  return count;
}

SaveDefaultResult SaveDefaultFile(CIniFile& file, const SettingRecords& records) {
  IniKeySink sink(file);
  return SaveDefaultFile(sink, records);
}

SaveDefaultResult SaveDefaultFile(IDefaultKeySink& file, const SettingRecords& r) {
  // A null model reads as a value-initialized info record, so the capability checks below never
  // dereference null.
  const VeltoModelInfo none{};
  const VeltoModelInfo& m = r.model ? *r.model : none;
  KeyWriter w(file);
  if (r.net) {
    // The first write tells whether the file can be written at all (a missing folder).
    if (!file.WriteInt("Network", "UseStaticIp", r.net->UseStaticIp)) return SaveDefaultResult::NothingWritten;
    // The UseStaticIp write above goes straight to the sink and is not counted. When net is null
    // that check never runs, and any failure only leads to Incomplete.
    w.Text("Network", "Addr", r.net->Addr);
    w.Text("Network", "NetMask", r.net->NetMask);
    w.Text("Network", "Gateway", r.net->Gateway);
    if (m.HasDns) w.Text("Network", "DnsServer", r.net->DnsServer);
  }
  // Channel n, from 1, uses element n - 1. A null array, or a count of 0 or less, runs no pass.
  for (int n = 1; r.coms && n <= r.count; ++n) {
    const VeltoComSetting& c = r.coms[n - 1];
    const std::string s = Section("COM%u", n);
    if (m.HasFlowCtrl) w.Int(s, "FlowCtrl", c.FlowCtrl);
    w.Int(s, "MaxFrameLength", c.MaxFrameLength);
    w.Int(s, "IntervalTimeout", c.IntervalTimeout);
    if (m.HasPackBytes) {
      // Lengths above 4 are written as 4, so the length key matches the bytes written: a length of
      // 7 stores 4 and four bytes.
      const uint32_t lead = c.InceptBytesLength > 4 ? 4 : c.InceptBytesLength;
      const uint32_t end = c.TermBytesLength > 4 ? 4 : c.TermBytesLength;
      w.Int(s, "InceptBytesLength", static_cast<int>(lead));
      w.Bytes(s, "InceptBytes", c.InceptBytes, lead);
      w.Int(s, "TermBytesLength", static_cast<int>(end));
      w.Bytes(s, "TermBytes", c.TermBytes, end);
    }
  }
  for (int n = 1; r.sockets && n <= r.count; ++n) {
    const VeltoSocketSetting& k = r.sockets[n - 1];
    const std::string s = Section("Socket%u", n);
    w.Int(s, "LocalPort", k.LocalPort);
    w.Text(s, "PeerAddr", k.PeerAddr);
    w.Int(s, "PeerPort", k.PeerPort);
    if (m.HasDns) {
      w.Int(s, "UsePeerDn", k.UsePeerDn);
      w.Text(s, "PeerDn", k.PeerDn);
    }
    w.Int(s, "WorkMode", k.WorkMode);
    // UseSocket is written as 0 whatever the record holds, and LoadDefaultFile forces it to 0 as
    // well.
    w.Int(s, "UseSocket", 0);
    if (m.HasProxy) {
      w.Int(s, "UseProxy", k.UseProxy);
      w.Text(s, "Proxy", k.Proxy);
      w.Int(s, "ProxyPort", k.ProxyPort);
    }
  }
  return w.Failures() == 0 ? SaveDefaultResult::Saved : SaveDefaultResult::Incomplete;
}

void LoadDefaultFile(CIniFile& file, const SettingRecords& r, bool lineSettings) {
  const VeltoModelInfo none{};
  const VeltoModelInfo& m = r.model ? *r.model : none;
  if (r.net) {
    r.net->UseStaticIp = file.GetInt("Network", "UseStaticIp", 1);
    ReadText(file, "Network", "Addr", "10.1.1.10", r.net->Addr);
    ReadText(file, "Network", "NetMask", "255.0.0.0", r.net->NetMask);
    ReadText(file, "Network", "Gateway", "0.0.0.0", r.net->Gateway);
    if (m.HasDns) ReadText(file, "Network", "DnsServer", "0.0.0.0", r.net->DnsServer);
  }
  for (int n = 1; r.coms && n <= r.count; ++n) {
    VeltoComSetting& c = r.coms[n - 1];
    const std::string s = Section("COM%u", n);
    // SaveDefaultFile never writes these four keys, so they come from keys already in the file or
    // from the fallbacks.
    if (lineSettings) {
      c.Baudrate = file.GetInt(s, "Baudrate", 9600);
      c.Databit = file.GetInt(s, "Databit", 8);
      c.Parity = file.GetInt(s, "Parity", 256);
      c.Stopbit = file.GetInt(s, "Stopbit", 1);
    }
    if (m.HasFlowCtrl) c.FlowCtrl = file.GetInt(s, "FlowCtrl", 0);
    c.MaxFrameLength = file.GetInt(s, "MaxFrameLength", 1000);
    c.IntervalTimeout = file.GetInt(s, "IntervalTimeout", 20);
    if (m.HasPackBytes) {
      // Each length takes ReadDefaultBytes' count, which is at most 4 and at most the number of
      // stored bytes.
      c.InceptBytesLength = ReadDefaultBytes(file, s, "InceptBytesLength", "InceptBytes", c.InceptBytes);
      c.TermBytesLength = ReadDefaultBytes(file, s, "TermBytesLength", "TermBytes", c.TermBytes);
    }
  }
  for (int n = 1; r.sockets && n <= r.count; ++n) {
    VeltoSocketSetting& k = r.sockets[n - 1];
    const std::string s = Section("Socket%u", n);
    // Channel 1 defaults to port 8000 and channel 2 to 8001, the ports ApplyQuickChannelSetting
    // gives indexes 0 and 1.
    k.LocalPort = file.GetInt(s, "LocalPort", 8000 + n - 1);
    ReadText(file, s, "PeerAddr", "10.1.1.1", k.PeerAddr);
    k.PeerPort = file.GetInt(s, "PeerPort", 8000);
    if (m.HasDns) {
      k.UsePeerDn = file.GetInt(s, "UsePeerDn", 0);
      ReadText(file, s, "PeerDn", "", k.PeerDn);
    }
    k.WorkMode = file.GetInt(s, "WorkMode", 0);
    k.UseSocket = 0;
    if (m.HasProxy) {
      k.UseProxy = file.GetInt(s, "UseProxy", 0);
      ReadText(file, s, "Proxy", "255.255.255.255", k.Proxy);
      k.ProxyPort = file.GetInt(s, "ProxyPort", 65535);
    }
  }
}

void ApplyQuickChannelSetting(VeltoSocketSetting& socket, VeltoComSetting& com, int index, const std::string& localIp,
                              int listenPort) {
  // Index 2 gets local port 8002. The Incept/Term bytes and the proxy and DNS fields keep their
  // values.
  socket.WorkMode = 0;
  socket.LocalPort = 8000 + index;
  velto::SetFieldText(socket.PeerAddr, localIp);
  socket.PeerPort = listenPort;
  socket.UseSocket = 0;
  com.Baudrate = 9600;
  com.Databit = 8;
  com.Parity = 256;
  com.Stopbit = 1;
  com.FlowCtrl = 0;
  com.IntervalTimeout = 20;
  com.MaxFrameLength = 1000;
}
