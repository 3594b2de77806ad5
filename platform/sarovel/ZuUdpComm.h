// The UDP channel of Sarovel. "L:port" listens on the port and answers the last sender;
// "C:local,peer ip,peer port" sends to the peer from the local port (0: any) and receives from
// anyone. Either form may end in ",local ip": the address bound (any address without it).
// I/O thread of the engine.
#pragma once

#include <netinet/in.h>

#include "ZuCommEngine.h"

class CZuUdpTransport : public IZuTransport {
 public:
  ~CZuUdpTransport() override;
  static std::unique_ptr<IZuTransport> Open(const std::string& parameters);

  int Fd() const override { return m_fd; }
  bool EndsReadPerArrival() const override { return true; }
  int Receive(std::vector<BYTE>& out) override;
  int Send(const BYTE* data, int length) override;
  int Configure(const std::string&) override { return 1; }

 private:
  int m_fd = -1;
  bool m_hasPeer = false;
  bool m_bListening = false;
  sockaddr_in m_peer{};
};
