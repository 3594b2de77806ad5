// The serial port of Sarovel: "COMn" is opened through its DOS device name under the system
// root (a virtual port's pty, or whatever the name was defined to), never by a path of its own.
// Raw mode, 9600,N,8,1 until Configure. I/O thread of the engine, except Configure.
#pragma once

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

 private:
  int m_fd = -1;
};
