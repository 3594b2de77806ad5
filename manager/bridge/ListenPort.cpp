/*
 * Binds a throwaway IPv4 TCP socket to the port on every address and closes it at once, then turns
 * the bind's errno into a sentence for the log pane: no port number, in use by another program,
 * administrator only, or the system's own text. An empty string means the bind succeeds now.
 */
#include "ListenPort.h"

#include <cerrno>
#include <cstring>

#include "WinSock.h"

std::string ListenFailureReason(int port) {
  const std::string number = std::to_string(port);
  if (port < 1 || port > 65535)
    return number + " is not a port number: the listening port must be between 1 and 65535.";
  // The same socket as the link library's listener: a port that this one can take is free.
  const SOCKET s = WsaSocket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return "Port " + number + " cannot be opened: " + std::strerror(errno) + ".";
  const int on = 1;
  WsaSetSockOpt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool bound = WsaBind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  // Read before the close, which may set errno again.
  const int error = errno;
  WsaCloseSocket(s);
  if (bound) return {};
  if (error == EADDRINUSE) return "Port " + number + " is in use by another program.";
  if (error == EACCES) return "Port " + number + " may be opened only by the system administrator.";
  return "Port " + number + " cannot be opened: " + std::strerror(error) + ".";
}
