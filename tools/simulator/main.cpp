// velto-sim: a simulated Velto device server on the command line. Prints one line per event of
// each link (link up and down, line settings, switch lines, resets) and, once a second, the data
// counts; --trace prints every data byte. Runs until SIGINT or SIGTERM (or --duration).
#include <arpa/inet.h>
#include <netdb.h>
#include <signal.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ProgramOptions.h"
#include "SimDevice.h"
#include "SimNumbers.h"
#include "SimSettingOptions.h"
#include "VeltoRecords.h"

using namespace velto::sim;

namespace {

std::mutex g_printLock;

constexpr long long kDaySeconds = 24 * 60 * 60;

// "[ch 1] text", or "[00.11.22.33.44.5A ch 1] text" when several devices run (who is the MAC).
void Print(const std::string& who, uint8_t channel, const std::string& text) {
  std::lock_guard lock(g_printLock);
  if (who.empty())
    std::printf("[ch %u] %s\n", channel, text.c_str());
  else
    std::printf("[%s ch %u] %s\n", who.c_str(), channel, text.c_str());
  std::fflush(stdout);
}

constexpr const char* kUsage =
    "Usage: velto-sim [options] | --help | --version\n"
    "\n"
    "A simulated Velto device server: one TCP link per serial channel, speaking the device\n"
    "protocol (or plain TCP). It prints one line per event (link up and down, line settings\n"
    "such as \"19200 8O2\", switch lines, resets) and once a second the data counts.\n"
    "\n"
    "  --mode client|server   client: connect to the PC (default); server: listen for it\n"
    "  --host ADDR            PC address (client) or address to listen on (server): an IPv4\n"
    "                         address or a host name; default 127.0.0.1\n"
    "  --port N               PC port (client, default 8000); first listening port (server,\n"
    "                         channel n on N+n-1; 0 = ephemeral, the default)\n"
    "  --channels LIST        e.g. 1 or 1,3 or 1-8 (default 1)\n"
    "  --mac XX.XX.XX.XX.XX.XX  MAC (default 00.11.22.33.44.5A)\n"
    "  --model N              model number (default 0x0104)\n"
    "  --switch L:D[:V]       announce switch line L with direction D and value V\n"
    "  --echo                 send received channel data back\n"
    "  --hold-reads S         read nothing from the PC for S seconds after each link comes up,\n"
    "                         as a device whose serial side is held (try flow control)\n"
    "  --trace                print every data byte (in hex) and every keepalive\n"
    "  --redial S             client: dial again S seconds after the PC ends a link\n"
    "                         (default 3; 0 = never)\n"
    "  --raw                  plain TCP without the device protocol\n"
    "  --no-identify          announce but never send FA FF\n"
    "  --config-split A,B,..  send the configuration block in pieces with a pause\n"
    "  --send TEXT            send TEXT as channel data on every link once it stands\n"
    "  --send-interval MS     repeat --send every MS milliseconds (default: once)\n"
    "  --duration S           end after S seconds (default: run until a signal)\n";

void Usage() { std::printf("%s%s", kUsage, SettingOptionsUsage()); }

// What main's loop keeps per device channel: the link last seen, its counts last printed, and
// when its held reads end.
struct ChannelWatch {
  std::shared_ptr<SimLink> link;
  size_t fromPc = 0, toPc = 0;  // printed last
  size_t sent = 0;              // bytes of --send on this link
  std::chrono::steady_clock::time_point holdUntil{};
  bool holding = false;
};

// "L:D[:V]": switch line L (1 to 128), its direction D and value V (each a byte).
bool ParseSwitch(const char* text, std::vector<SwitchLine>& out) {
  const std::string s = text;
  std::vector<std::string> parts;
  for (std::size_t pos = 0;;) {
    const std::size_t colon = s.find(':', pos);
    parts.push_back(s.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos));
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  if (parts.size() != 2 && parts.size() != 3) {
    std::fprintf(stderr, "velto-sim: --switch takes L:D or L:D:V, not \"%s\"\n", text);
    return false;
  }
  long long line = 0, direction = 0, value = 3;
  if (!ParseNumberOption("--switch line", parts[0].c_str(), 1, 128, &line) ||
      !ParseNumberOption("--switch direction", parts[1].c_str(), 0, 255, &direction) ||
      (parts.size() == 3 && !ParseNumberOption("--switch value", parts[2].c_str(), 0, 255, &value)))
    return false;
  out.push_back({static_cast<uint8_t>(line), static_cast<uint8_t>(direction), static_cast<uint8_t>(value)});
  return true;
}

// Client mode dials a port, so 0 is none; in server mode every channel of every device must get
// its own port below 65536 (device d listens from port + 8 d, channel n on that + n - 1).
bool PortsFit(const SimConfig& config, int devices) {
  if (config.mode == SimMode::Client && config.port == 0) {
    std::fprintf(stderr, "velto-sim: --port takes a number from 1 to 65535 in client mode, not 0\n");
    return false;
  }
  if (config.mode != SimMode::Server || config.port == 0) return true;
  int highestChannel = 1;
  for (uint8_t ch : config.channels) highestChannel = ch > highestChannel ? ch : highestChannel;
  const long highest = config.port + 8L * (devices - 1) + highestChannel - 1;
  if (highest <= 65535) return true;
  std::fprintf(stderr, "velto-sim: --port %u leaves no room: %d device(s) with channels up to %d would listen up to %ld\n",
               config.port, devices, highestChannel, highest);
  return false;
}

// The system's MAC text form and nothing else: sscanf would skip blanks, take a sign or a single
// digit for a part and leave trailing text unread.
bool ParseMac(const char* text, MacAddress& mac) {
  if (!velto::IsMacText(text)) return false;
  for (std::size_t i = 0; i < mac.size(); ++i) mac[i] = static_cast<uint8_t>(std::strtoul(text + 3 * i, nullptr, 16));
  return true;
}

// --host as the dotted IPv4 address the links use: the address itself, or the first IPv4 address
// a host name resolves to. Digits and dots that are no address are not a name to look up, and a
// name under .invalid never resolves, so neither asks a name server.
bool ResolveHost(const std::string& text, std::string& address) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) == 1) {
    address = text;
    return true;
  }
  if (text.find_first_not_of("0123456789.") == std::string::npos) {
    std::fprintf(stderr, "velto-sim: --host takes an IPv4 address such as 127.0.0.1 or a host name, not \"%s\"\n",
                 text.c_str());
    return false;
  }
  std::string name = text;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name.back() == '.') name.pop_back();
  const std::string reserved = ".invalid";
  int rc = EAI_NONAME;
  addrinfo* found = nullptr;
  if (name != "invalid" &&
      (name.size() < reserved.size() || name.compare(name.size() - reserved.size(), reserved.size(), reserved) != 0)) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    rc = getaddrinfo(text.c_str(), nullptr, &hints, &found);
  }
  if (rc != 0 || !found) {
    std::fprintf(stderr, "velto-sim: --host %s does not resolve to an IPv4 address (%s)\n", text.c_str(),
                 gai_strerror(rc != 0 ? rc : EAI_NONAME));
    return false;
  }
  char dotted[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, dotted, sizeof dotted);
  freeaddrinfo(found);
  address = dotted;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  SimConfig config;
  config.port = 8000;
  // The MAC of the README's [COM Map] example, so that its commands work without --mac.
  config.mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x5A};
  config.model = 0x0104;
  // A device server dials its PC again when the PC ends the link (Stop/Start Transmitting).
  config.redialMs = 3000;
  bool portGiven = false;
  std::string sendText;
  int sendIntervalMs = 0;
  int durationS = 0;
  int holdReadsS = 0;
  bool trace = false;
  SettingOptions settingOptions;

  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "velto-sim: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    // A number out of its option's range or not a number at all ends the program with status 2.
    long long n = 0;
    auto number = [&](long long low, long long high, int base = 10) {
      if (!ParseNumberOption(a.c_str(), value(), low, high, &n, base)) std::exit(2);
      return n;
    };
    std::vector<size_t> list;
    if (const int taken = TakeSettingOption(argc, argv, i, settingOptions); taken != 0) {
      if (taken < 0) return 2;
    } else if (a == "--help" || a == "-h") {
      Usage();
      return 0;
    } else if (a == "--version") {
      std::printf("velto-sim Version %s\n", velto::kProductVersion);
      return 0;
    } else if (a == "--trace") {
      trace = true;
    } else if (a == "--hold-reads") {
      holdReadsS = static_cast<int>(number(1, kDaySeconds));
    } else if (a == "--mode") {
      std::string m = value();
      if (m == "client")
        config.mode = SimMode::Client;
      else if (m == "server")
        config.mode = SimMode::Server;
      else
        return std::fprintf(stderr, "velto-sim: unknown mode %s\n", m.c_str()), 2;
    } else if (a == "--host") {
      config.host = value();
    } else if (a == "--port") {
      config.port = static_cast<uint16_t>(number(0, 65535));
      portGiven = true;
    } else if (a == "--channels") {
      if (!ParseNumberListOption("--channels", value(), 1, 8, list, "1, 1,3 or 1-8")) return 2;
      config.channels.clear();
      for (size_t c : list) config.channels.push_back(static_cast<uint8_t>(c));
    } else if (a == "--mac") {
      const char* text = value();
      if (!ParseMac(text, config.mac)) {
        std::fprintf(stderr, "velto-sim: --mac takes XX.XX.XX.XX.XX.XX (six two-digit hex bytes), not \"%s\"\n", text);
        return 2;
      }
    } else if (a == "--model") {
      config.model = static_cast<uint16_t>(number(0, 0xFFFF, 0));
    } else if (a == "--switch") {
      if (!ParseSwitch(value(), config.switches)) return 2;
    } else if (a == "--echo") {
      config.echo = true;
    } else if (a == "--redial") {
      config.redialMs = static_cast<int>(number(0, kDaySeconds)) * 1000;
    } else if (a == "--raw") {
      config.raw = true;
    } else if (a == "--no-identify") {
      config.identify = false;
    } else if (a == "--config-split") {
      if (!ParseNumberListOption("--config-split", value(), 0, 65535, config.configSplit, "300,212")) return 2;
    } else if (a == "--send") {
      sendText = value();
    } else if (a == "--send-interval") {
      sendIntervalMs = static_cast<int>(number(0, kDaySeconds * 1000));
    } else if (a == "--duration") {
      durationS = static_cast<int>(number(0, INT_MAX));
    } else {
      return velto::RefuseCommandLine("velto-sim", velto::UnknownArgument(a), kUsage);
    }
  }
  if (config.mode == SimMode::Server && !portGiven) config.port = 0;
  if (!PortsFit(config, settingOptions.devices)) return 2;
  if (!ResolveHost(config.host, config.host)) return 2;

  // Signals are taken by sigtimedwait below, never by a handler.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // Every device server plays the same channels; the MACs count up and, in server mode with a
  // given port, each device listens on its own block of eight ports.
  std::vector<std::unique_ptr<SimDevice>> devices;
  std::vector<std::string> names;  // each device's MAC text in its lines; "" for a single device
  for (int d = 0; d < settingOptions.devices; ++d) {
    SimConfig c = config;
    if (d > 0) {
      ParseMac(MacTextPlus(config.mac, static_cast<unsigned>(d)).c_str(), c.mac);
      if (c.mode == SimMode::Server && c.port != 0) c.port = static_cast<uint16_t>(c.port + 8 * d);
    }
    const std::string who = settingOptions.devices > 1 ? MacTextPlus(c.mac, 0) : std::string();
    names.push_back(who);
    // Data and keepalives are counted, not printed, unless traced: a busy link would print a line
    // per chunk.
    c.onEvent = [who, trace](uint8_t ch, const PcEvent& e) {
      if (!trace && (e.kind == PcEventKind::Data || e.kind == PcEventKind::KeepAlive)) return;
      Print(who, ch, "from PC: " + DescribePcEvent(e));
    };
    // A dial that keeps failing says so once, not every half second.
    c.onLinkState = [who, last = std::make_shared<std::map<uint8_t, std::string>>()](uint8_t ch,
                                                                                     const std::string& what) {
      std::string& before = (*last)[ch];
      if (what == before) return;
      before = what;
      Print(who, ch, what);
    };
    // Only counts are kept: a long run must not keep every byte it ever received.
    c.recordBytes = false;
    devices.push_back(std::make_unique<SimDevice>(c));
  }
  // A device that cannot start (an address not of this machine, a port in use) ends the run: an
  // idle simulator would look like one that waits for the PC.
  for (auto& device : devices) {
    const std::string& who = names[&device - &devices[0]];
    if (!device->Start()) {
      std::fprintf(stderr, "velto-sim: %s%s\n", who.empty() ? "" : (who + ": ").c_str(), device->LastError().c_str());
      for (auto& started : devices) started->Stop();
      return 1;
    }
    if (config.mode == SimMode::Server)
      for (uint8_t ch : config.channels)
        Print(who, ch, "listening on " + config.host + ":" + std::to_string(device->ListenPort(ch)));
  }
  auto settingService = StartSettingService(settingOptions, devices);
  if (settingService) Print("", 0, "setting service on 127.0.0.1:" + std::to_string(settingService->Port()));

  Bytes payload(sendText.begin(), sendText.end());
  bool sentOnce = false;
  auto start = std::chrono::steady_clock::now();
  auto lastSend = start;
  auto lastCounts = start;
  std::map<std::pair<size_t, uint8_t>, ChannelWatch> watches;
  // One line per channel whose counts moved since its last line.
  auto printCounts = [&] {
    for (auto& [key, w] : watches) {
      if (!w.link) continue;
      const size_t fromPc = w.link->DataCount();
      const size_t toPc = w.sent + (config.echo ? fromPc : 0);
      if (fromPc == w.fromPc && toPc == w.toPc) continue;
      Print(names[key.first], key.second,
            "data: " + std::to_string(fromPc) + " bytes from PC, " + std::to_string(toPc) + " bytes to PC");
      w.fromPc = fromPc;
      w.toPc = toPc;
    }
  };
  for (;;) {
    timespec tick{0, 50 * 1000 * 1000};
    int sig = sigtimedwait(&signals, nullptr, &tick);
    if (sig == SIGINT || sig == SIGTERM) break;
    auto now = std::chrono::steady_clock::now();
    if (durationS > 0 && now - start >= std::chrono::seconds(durationS)) break;
    // A new link starts its counts afresh and, with --hold-reads, its held time.
    for (size_t d = 0; d < devices.size(); ++d)
      for (uint8_t ch : config.channels) {
        ChannelWatch& w = watches[{d, ch}];
        auto link = devices[d]->Link(ch);
        if (link && link != w.link) {
          printCounts();
          w = ChannelWatch{};
          w.link = link;
          if (holdReadsS > 0) {
            link->SetReading(false);
            w.holding = true;
            w.holdUntil = now + std::chrono::seconds(holdReadsS);
            Print(names[d], ch, "reading held for " + std::to_string(holdReadsS) + " s");
          }
        }
        if (w.holding && now >= w.holdUntil) {
          w.holding = false;
          w.link->SetReading(true);
          Print(names[d], ch, "reading again");
        }
      }
    bool due = !payload.empty() &&
               (!sentOnce || (sendIntervalMs > 0 && now - lastSend >= std::chrono::milliseconds(sendIntervalMs)));
    if (due) {
      bool any = false;
      for (size_t d = 0; d < devices.size(); ++d)
        for (uint8_t ch : config.channels) {
          auto link = devices[d]->Link(ch);
          if (!link || !link->Connected()) continue;
          link->SendData(payload);
          watches[{d, ch}].sent += payload.size();
          if (trace) Print(names[d], ch, "to PC: data " + HexBytes(payload) + " | " + sendText);
          any = true;
        }
      if (any) {
        sentOnce = true;
        lastSend = now;
      }
    }
    if (now - lastCounts >= std::chrono::seconds(1)) {
      printCounts();
      lastCounts = now;
    }
  }
  printCounts();
  if (settingService) {
    settingService->Stop();
    Print("", 0, settingService->DescribeCounts());
  }
  for (auto& device : devices) device->Stop();
  return 0;
}
