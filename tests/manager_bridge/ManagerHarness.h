// What the end-to-end tests of the bridge share: a temp system root and program folder with the
// built programs, the driver installed, config.ini written; the real Quintaro started in it
// (offscreen, auto-start by its Run value) with its log lines captured; and an application that
// opens a virtual COM port through termios. Test thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bridge_e2e {

using Bytes = std::vector<uint8_t>;

// The build's bin folder (VELTO_BIN_DIR).
std::string BinDir();
// A TCP port of 127.0.0.1 that was free a moment ago.
int FreePort();
// The whole content of a file; empty when it cannot be read.
std::string FileText(const std::string& path);
// Sends every byte on a blocking socket; false when the connection failed first.
bool SendAll(int fd, const Bytes& bytes);
// The CPU time (user and system) in seconds in a /proc stat file, a process's or a thread's; -1
// when it cannot be read.
double CpuSecondsIn(const std::string& statFile);

class ManagerSystem {
 public:
  ManagerSystem();
  ~ManagerSystem();
  ManagerSystem(const ManagerSystem&) = delete;
  ManagerSystem& operator=(const ManagerSystem&) = delete;

  // False (with Why()) when a piece of the build is missing.
  bool Ready() const { return m_ready; }
  const std::string& Why() const { return m_why; }
  const std::string& Root() const { return m_root; }
  const std::string& Program() const { return m_program; }

  // config.ini of the program folder: [General], [Server] and [COM Map] from these.
  int localPort = 0;
  bool mapToOne = false;
  int vcomNum = 0;
  std::vector<std::string> servers;                 // "ip:port"
  std::vector<std::pair<std::string, int>> comMap;  // PortKey, COM number
  int reconnectMs = 0;                              // 0: the program's 30 s
  std::vector<std::string> environment;             // more "NAME=value" for Quintaro
  int fileLimit = 0;                                // Quintaro's RLIMIT_NOFILE (0: this process's)
  std::vector<std::string> launcher;                // a command Quintaro is started through (setpriv ...)

  // Writes config.ini, sets the Run value and starts Quintaro; false when it did not start.
  bool Start();
  // SIGTERM and a bounded wait for the exit (the exit steps stop transmitting).
  int Stop();
  bool Running();
  // Quintaro's process id while it runs, else -1.
  long Pid() const { return m_pid; }
  // The captured log lines so far (each "date  text").
  std::vector<std::string> Log();
  // Waits until a log line ends with text; bounded.
  bool WaitLog(const std::string& text, int timeoutMs);
  std::string LogText();
  // "/dev/COMn" under the root (the DOS device name of the port).
  std::string ComPath(int n) const;
  // Quintaro's resident memory in KiB (VmRSS), or -1 while it does not run.
  long ResidentKb() const;
  // The CPU time Quintaro has taken so far (user and system) in seconds, or -1 while it does not run.
  double CpuSeconds() const;

 private:
  std::string m_root;
  std::string m_program;
  std::string m_logFile;
  long m_pid = -1;
  bool m_ready = false;
  std::string m_why;
};

// An application on a virtual COM port: raw termios, non-blocking reads with time-outs.
class PtyApp {
 public:
  explicit PtyApp(const std::string& path);
  ~PtyApp();
  bool Open() const { return m_fd >= 0; }
  // Baud rate (e.g. 19200) and stop bits (1 or 2); tcsetattr.
  bool SetLine(int baud, int stopBits);
  bool Write(const Bytes& bytes);
  // Reads until n bytes arrived or the time-out passed.
  Bytes Read(std::size_t n, int timeoutMs);
  int Fd() const { return m_fd; }

 private:
  int m_fd = -1;
};

}  // namespace bridge_e2e
