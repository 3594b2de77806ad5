// The serial port of Sarovel: "COMn" is opened through its DOS device name under the system
// root (a virtual port's pty, or whatever the name was defined to), never by a path of its own.
// Raw mode, 9600,N,8,1 until Configure. A real serial line's error counters are watched for
// parity, framing, overrun and break errors; a pty keeps none, so none are ever reported on one.
// I/O thread of the engine, except Configure.
#pragma once

#include "SerialLine.h"
#include "ZuCommEngine.h"

class CZuSerialTransport : public IZuTransport {
 public:
  ~CZuSerialTransport() override;
  static std::unique_ptr<IZuTransport> Open(const std::string& parameters);

  int Fd() const override { return m_fd; }
  bool EndsReadPerArrival() const override { return false; }
  int Receive(std::vector<BYTE>& out) override;
  int Send(const BYTE* data, int length) override;
  int Configure(const std::string& settings) override;
  bool WatchesLineErrors() const override { return m_bCounters; }
  unsigned TakeLineErrors() override;
  int Shutdown() override;

 private:
  int m_fd = -1;
  bool m_bCounters = false;
  LineErrorCounts m_counts;
};
