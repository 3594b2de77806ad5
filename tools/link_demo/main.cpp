// velto-link-demo: listens on 127.0.0.1 with the link library, accepts device servers, sends a
// few lines of text to each and prints what crosses every link in both directions. Writes its
// listening port to the file named by --port-file (so a script can point a device at it) and
// ends after --seconds.
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Ombrelis.h"
#include "ProgramOptions.h"

namespace {

// Ids of the links that have connected, appended by OnConnected; the send timer walks the whole
// list on every tick, and OnClosed leaves it as it is.
std::vector<int> g_links;

// Two upper-case hex digits per byte, separated by single spaces with no leading one: bytes 48 0D
// 0A give "48 0D 0A". The 4-byte buffer holds " XX" plus its terminator.
std::string Hex(const BYTE* data, int length) {
  std::string out;
  char hex[4];
  for (int i = 0; i < length; ++i) {
    std::snprintf(hex, sizeof hex, i ? " %02X" : "%02X", data[i]);
    out += hex;
  }
  return out;
}

// Keeps printable ASCII (0x20 to 0x7E) and shows every other byte as '.', so "hi\r\n" prints as
// "hi..", one character per byte beside the Hex column.
std::string Text(const BYTE* data, int length) {
  std::string out;
  for (int i = 0; i < length; ++i) out += (data[i] >= 0x20 && data[i] < 0x7F) ? char(data[i]) : '.';
  return out;
}

// macText stays "?" unless GetMAC reports exactly 6 bytes; the id is recorded only after the line
// is printed.
void OnConnected(int id) {
  BYTE mac[6];
  char macText[20] = "?";
  if (GetMAC(id, mac, 6) == 6) mac_ntoa(mac, 6, macText, sizeof macText);
  char peer[20] = "?";
  net_ntoa(static_cast<DWORD>(GetPeerIP(id)), peer, sizeof peer);
  std::printf("link %d connected: device %s channel %d model 0x%04X from %s:%d\n", id, macText, GetCOM(id),
              GetModel(id), peer, GetPeerPort(id));
  g_links.push_back(id);
}

void OnClosed(int id) { std::printf("link %d closed\n", id); }
void OnError(int id, int error) { std::printf("link %d error %d\n", id, error); }
void OnConfig(int id, const BYTE*, int length) { std::printf("link %d configuration block, %d bytes\n", id, length); }
void OnSwitch(int id, int line, int value) { std::printf("link %d switch line %d = %d\n", id, line, value); }

// Each received block is printed as hex and as text, then flushed so a script reading the pipe
// sees the line at once.
void OnData(int id, int channel, const BYTE* data, int length) {
  std::printf("device -> PC  link %d ch %d: %s | %s\n", id, channel, Hex(data, length).c_str(),
              Text(data, length).c_str());
  std::fflush(stdout);
}

// Walks the process's own descriptors under /proc/self/fd, keeps only sockets in the listening
// state bound to IPv4, and returns the port of the last one whose port is not in before; 0 when
// none qualifies. Called with an empty set, so any IPv4 listener of this process counts.
uint16_t OwnListeningPort(const std::set<uint16_t>& before) {
  DIR* dir = opendir("/proc/self/fd");
  uint16_t port = 0;
  while (dirent* e = readdir(dir)) {
    int fd = std::atoi(e->d_name);
    struct stat st;
    int listening = 0;
    socklen_t len = sizeof listening;
    sockaddr_in addr{};
    socklen_t alen = sizeof addr;
    // The "." and ".." entries are skipped by their first character; the directory's own
    // descriptor is not a socket and falls out at S_ISSOCK.
    if (e->d_name[0] == '.' || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) continue;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &alen) == 0 && addr.sin_family == AF_INET &&
        !before.count(ntohs(addr.sin_port)))
      port = ntohs(addr.sin_port);
  }
  closedir(dir);
  return port;
}

// A day: long enough for any demonstration, and its milliseconds fit a timer's int.
constexpr int kMostSeconds = 24 * 60 * 60;

constexpr const char* kUsage =
    "Usage: velto-link-demo [--port N] [--port-file FILE] [--seconds S] | --help | --version\n"
    "\n"
    "Shows the link library at work: listens on 127.0.0.1, accepts device servers (velto-sim),\n"
    "sends a line of text to each every 400 ms and prints what crosses every link.\n"
    "\n"
    "  --port N          port to listen on, 0 to 65535 (default 0: any free port, printed at start)\n"
    "  --port-file FILE  write the listening port to FILE\n"
    "  --seconds S       end after S seconds, 1 to 86400 (default 4)\n";

}  // namespace

int main(int argc, char** argv) {
  // A result of 0 or more means --help or --version was answered, and it is the exit status.
  if (const int answered = velto::AnswerHelpOrVersion(argc, argv, "velto-link-demo", kUsage); answered >= 0)
    return answered;
  int seconds = 4;
  int port = 0;
  const char* portFile = nullptr;
  // Every option takes a value; the loop steps over that value at the ++i below.
  for (int i = 1; i < argc; ++i) {
    const bool known =
        !std::strcmp(argv[i], "--seconds") || !std::strcmp(argv[i], "--port") || !std::strcmp(argv[i], "--port-file");
    if (!known) return velto::RefuseCommandLine("velto-link-demo", velto::UnknownArgument(argv[i]), kUsage);
    if (i + 1 >= argc)
      return velto::RefuseCommandLine("velto-link-demo", std::string(argv[i]) + " needs a value", kUsage);
    // A number it cannot use is refused, not read as 0 or left to a timer that never fires.
    auto number = [&](long long low, long long high, int& out) {
      long long value = 0;
      if (velto::ReadWholeNumber(argv[i + 1], low, 10, &value) && value >= low && value <= high) {
        out = static_cast<int>(value);
        return true;
      }
      velto::RefuseCommandLine("velto-link-demo",
                               std::string(argv[i]) + " takes a number from " + std::to_string(low) + " to " +
                                   std::to_string(high) + ", not \"" + argv[i + 1] + "\"",
                               kUsage);
      return false;
    };
    if (!std::strcmp(argv[i], "--seconds")) {
      // The upper bound keeps seconds * 1000 inside an int for the timer: 86400 * 1000 =
      // 86,400,000.
      if (!number(1, kMostSeconds, seconds)) return velto::kCommandLineRefused;
    } else if (!std::strcmp(argv[i], "--port")) {
      if (!number(0, 65535, port)) return velto::kCommandLineRefused;
    } else {
      portFile = argv[i + 1];
    }
    ++i;
  }
  QCoreApplication app(argc, argv);
  // Line-buffered, so each printed line leaves at its newline even when stdout is a pipe.
  setvbuf(stdout, nullptr, _IOLBF, 0);

  // The callbacks are set before listening starts.
  SetCallback(OnConnected, OnClosed, OnError, OnConfig, OnData, OnSwitch);
  // StartListen signals success with 1; anything else ends the run with status 1.
  if (StartListen("127.0.0.1", port) != 1) {
    std::fprintf(stderr, "velto-link-demo: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  // Port 0 lets the system choose; the chosen port is read back from the process's own listening
  // sockets.
  if (port == 0) port = OwnListeningPort({});
  std::printf("listening on 127.0.0.1:%d\n", port);
  // A port file that cannot be opened is skipped silently and the run goes on.
  if (portFile) {
    if (FILE* f = std::fopen(portFile, "w")) {
      std::fprintf(f, "%d\n", port);
      std::fclose(f);
    }
  }

  // Every 400 ms one line of text to every link that stands.
  int line = 0;
  QTimer sendTimer;
  QObject::connect(&sendTimer, &QTimer::timeout, [&] {
    if (g_links.empty()) return;
    ++line;
    std::string text = "hello device, line " + std::to_string(line) + "\r\n";
    for (int id : g_links) {
      auto* bytes = reinterpret_cast<const BYTE*>(text.data());
      int n = static_cast<int>(text.size());
      // Each link is sent on its own channel from GetCOM, and the line is printed only when
      // SendToCOM returns 1.
      if (SendToCOM(id, GetCOM(id), bytes, n) == 1)
        std::printf("PC -> device  link %d ch %d: %s | %s\n", id, GetCOM(id), Hex(bytes, n).c_str(),
                    Text(bytes, n).c_str());
    }
  });
  sendTimer.start(400);
  // After the given seconds, listening stops, every link is closed and the event loop ends, so
  // app.exec returns.
  QTimer::singleShot(seconds * 1000, [] {
    StopListen();
    CloseAllConnect();
    QCoreApplication::quit();
  });
  return app.exec();
}
