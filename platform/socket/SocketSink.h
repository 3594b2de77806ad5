// The hidden notification sink: one QObject on the Qt event loop of the thread that made it, to
// which socket readiness is delivered as WM_SOCKET_EVENT messages (socket, event word). Created
// and destroyed on that thread; notifiers are made lazily there, so it may be created before the
// QCoreApplication exists, and without one its sockets are served by WaitAndDeliver alone.
#pragma once

#include "WinSock.h"

#include <QObject>
#include <string>

class SocketSinkWindow : public QObject {
 public:
  explicit SocketSinkWindow(const char* windowName);
  ~SocketSinkWindow() override;

  SocketSinkWindow(const SocketSinkWindow&) = delete;
  SocketSinkWindow& operator=(const SocketSinkWindow&) = delete;

  const std::string& WindowName() const { return m_windowName; }

  // True on the thread whose loop delivers this sink's messages.
  bool IsSinkThread() const;

  // Waits up to timeoutMs for the readiness of this sink's sockets and delivers what comes, and
  // nothing else of the thread's loop; also without any Qt event loop. Sink thread only. The
  // number of sockets reported ready (0 when the time ran out).
  int WaitAndDeliver(int timeoutMs);

  // Hands one message to the handler at once; sink thread only (the socket layer calls it).
  void Deliver(UINT message, SOCKET s, long lParam) { OnSocketMessage(message, s, lParam); }

 protected:
  // One message: wParam the socket, lParam the event word (event low, error high). Sink thread.
  virtual long OnSocketMessage(UINT message, SOCKET wParam, long lParam) = 0;

 private:
  std::string m_windowName;
};
