// The per-model default files: "Default/%04X.ini" in the program folder, sections "Network",
// "COM%u" and "Socket%u" (channels from 1), read and written through CIniFile. Which keys a model
// has follows its capability flags. Pure file code on records; window thread of the manager.
#pragma once

#include <string>

#include "VeltoRecords.h"
#include "WinTypes.h"

class CIniFile;

// What a quick setting gives channel index (from 0): a TCP client on port 8000 + index that dials
// this PC's address and listening port, and the serial line at 9600 8N1 without flow control.
void ApplyQuickChannelSetting(VeltoSocketSetting& socket, VeltoComSetting& com, int index, const std::string& localIp,
                              int listenPort);

// The file of a model: program folder + "Default/" + "%04X.ini".
std::string DefaultFilePath(uint16_t modelId);

// The records one sheet holds; a null record or array (or a count of 0) is left alone.
struct SettingRecords {
  const VeltoModelInfo* model = nullptr;
  VeltoNetSetting* net = nullptr;
  VeltoSocketSetting* sockets = nullptr;
  VeltoComSetting* coms = nullptr;
  int count = 0;  // channels in each array
};

enum class SaveDefaultResult {
  Saved,           // every key written
  NothingWritten,  // the first key could not be written (no "Default" folder): nothing else tried
  Incomplete,      // some later key could not be written
};

// Where Save Default puts its keys: the model's file (CIniFile), or a test's recorder.
class IDefaultKeySink {
 public:
  virtual ~IDefaultKeySink() = default;
  virtual BOOL WriteInt(const std::string& section, const std::string& key, int value) = 0;
  virtual BOOL WriteString(const std::string& section, const std::string& key, const std::string& text) = 0;
  virtual BOOL WriteBinary(const std::string& section, const std::string& key, const BYTE* bytes, UINT count) = 0;
};

// Writes what Save Default writes, in its order. Text fields are read within their widths.
SaveDefaultResult SaveDefaultFile(IDefaultKeySink& sink, const SettingRecords& records);
SaveDefaultResult SaveDefaultFile(CIniFile& file, const SettingRecords& records);

// Sets what Load Default reads, with the defaults for missing keys; UseSocket becomes 0. The line
// settings (Baudrate, Databit, Parity, Stopbit) keep their values unless lineSettings is set (the
// default setting command reads them too, with 9600, 8, 256, 1 when missing). A missing file
// yields every default.
void LoadDefaultFile(CIniFile& file, const SettingRecords& records, bool lineSettings = false);

// A byte-array key pair as the default files keep it: the count key (taken unsigned and limited
// to 4), then the letter pairs; the count becomes the smaller of the two. Returns the count.
uint32_t ReadDefaultBytes(CIniFile& file, const std::string& section, const std::string& countKey,
                          const std::string& bytesKey, uint8_t (&bytes)[4]);
