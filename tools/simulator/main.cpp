// velto-sim: a simulated Velto device server on the command line. Prints what the PC sends and
// runs until SIGINT or SIGTERM (or --duration).
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "SimDevice.h"
#include "SimSettingOptions.h"

using namespace velto::sim;

namespace {

std::mutex g_printLock;

void Print(uint8_t channel, const std::string& text) {
  std::lock_guard lock(g_printLock);
  std::printf("[ch %u] %s\n", channel, text.c_str());
  std::fflush(stdout);
}

void Usage() {
  std::printf(
      "usage: velto-sim [options]\n"
      "  --mode client|server   client: connect to the PC (default); server: listen for it\n"
      "  --host ADDR            PC address (client) or address to listen on (server);\n"
      "                         default 127.0.0.1\n"
      "  --port N               PC port (client, default 8000); first listening port (server,\n"
      "                         channel n on N+n-1; 0 = ephemeral, the default)\n"
      "  --channels LIST        e.g. 1 or 1,3 or 1-8 (default 1)\n"
      "  --mac XX.XX.XX.XX.XX.XX  MAC (default 00.11.22.33.44.55)\n"
      "  --model N              model number (default 0x0104)\n"
      "  --switch L:D[:V]       announce switch line L with direction D and value V\n"
      "  --echo                 send received channel data back\n"
      "  --redial S             client: dial again S seconds after the PC ends a link\n"
      "                         (default 3; 0 = never)\n"
      "  --raw                  plain TCP without the device protocol\n"
      "  --no-identify          announce but never send FA FF\n"
      "  --config-split A,B,..  send the configuration block in pieces with a pause\n"
      "  --send TEXT            send TEXT as channel data on every link once it stands\n"
      "  --send-interval MS     repeat --send every MS milliseconds (default: once)\n"
      "  --duration S           end after S seconds (default: run until a signal)\n");
  std::printf("%s", SettingOptionsUsage());
}

bool ParseList(const char* text, std::vector<size_t>& out) {
  std::string s = text;
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t comma = s.find(',', pos);
    std::string item = s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    size_t dash = item.find('-');
    char* end = nullptr;
    if (dash != std::string::npos && dash > 0) {
      unsigned long a = std::strtoul(item.c_str(), &end, 10);
      unsigned long b = std::strtoul(item.c_str() + dash + 1, &end, 10);
      if (*end || a > b) return false;
      for (unsigned long v = a; v <= b; ++v) out.push_back(v);
    } else {
      unsigned long v = std::strtoul(item.c_str(), &end, 10);
      if (item.empty() || *end) return false;
      out.push_back(v);
    }
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return !out.empty();
}

bool ParseMac(const char* text, MacAddress& mac) {
  unsigned v[6];
  char s1, s2, s3, s4, s5;
  if (std::sscanf(text, "%2x%c%2x%c%2x%c%2x%c%2x%c%2x", &v[0], &s1, &v[1], &s2, &v[2], &s3, &v[3], &s4, &v[4], &s5,
                  &v[5]) != 11)
    return false;
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(v[i]);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  SimConfig config;
  config.port = 8000;
  config.mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  config.model = 0x0104;
  // A device server dials its PC again when the PC ends the link (Stop/Start Transmitting).
  config.redialMs = 3000;
  bool portGiven = false;
  std::string sendText;
  int sendIntervalMs = 0;
  int durationS = 0;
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
    std::vector<size_t> list;
    if (const int taken = TakeSettingOption(argc, argv, i, settingOptions); taken != 0) {
      if (taken < 0) return 2;
    } else if (a == "--help" || a == "-h") {
      Usage();
      return 0;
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
      config.port = static_cast<uint16_t>(std::strtoul(value(), nullptr, 10));
      portGiven = true;
    } else if (a == "--channels") {
      if (!ParseList(value(), list)) return std::fprintf(stderr, "velto-sim: bad channel list\n"), 2;
      config.channels.clear();
      for (size_t c : list) {
        if (c < 1 || c > 8) return std::fprintf(stderr, "velto-sim: channels are 1 to 8\n"), 2;
        config.channels.push_back(static_cast<uint8_t>(c));
      }
    } else if (a == "--mac") {
      if (!ParseMac(value(), config.mac)) return std::fprintf(stderr, "velto-sim: bad MAC\n"), 2;
    } else if (a == "--model") {
      config.model = static_cast<uint16_t>(std::strtoul(value(), nullptr, 0));
    } else if (a == "--switch") {
      unsigned l = 0, d = 3, v = 3;
      if (std::sscanf(value(), "%u:%u:%u", &l, &d, &v) < 2 || l < 1 || l > 128)
        return std::fprintf(stderr, "velto-sim: bad switch line\n"), 2;
      config.switches.push_back({static_cast<uint8_t>(l), static_cast<uint8_t>(d), static_cast<uint8_t>(v)});
    } else if (a == "--echo") {
      config.echo = true;
    } else if (a == "--redial") {
      config.redialMs = std::atoi(value()) * 1000;
    } else if (a == "--raw") {
      config.raw = true;
    } else if (a == "--no-identify") {
      config.identify = false;
    } else if (a == "--config-split") {
      if (!ParseList(value(), config.configSplit)) return std::fprintf(stderr, "velto-sim: bad split\n"), 2;
    } else if (a == "--send") {
      sendText = value();
    } else if (a == "--send-interval") {
      sendIntervalMs = std::atoi(value());
    } else if (a == "--duration") {
      durationS = std::atoi(value());
    } else {
      std::fprintf(stderr, "velto-sim: unknown option %s\n", a.c_str());
      Usage();
      return 2;
    }
  }
  if (config.mode == SimMode::Server && !portGiven) config.port = 0;

  config.onEvent = [](uint8_t ch, const PcEvent& e) { Print(ch, "from PC: " + DescribePcEvent(e)); };
  config.onLinkState = [](uint8_t ch, const std::string& what) { Print(ch, what); };

  // Signals are taken by sigtimedwait below, never by a handler.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // Every device server plays the same channels; the MACs count up and, in server mode with a
  // given port, each device listens on its own block of eight ports.
  std::vector<std::unique_ptr<SimDevice>> devices;
  for (int d = 0; d < settingOptions.devices; ++d) {
    SimConfig c = config;
    if (d > 0) {
      ParseMac(MacTextPlus(config.mac, static_cast<unsigned>(d)).c_str(), c.mac);
      if (c.mode == SimMode::Server && c.port != 0) c.port = static_cast<uint16_t>(c.port + 8 * d);
    }
    devices.push_back(std::make_unique<SimDevice>(c));
  }
  for (auto& device : devices) {
    if (!device->Start()) Print(0, "start: " + device->LastError());
    if (config.mode == SimMode::Server)
      for (uint8_t ch : config.channels)
        Print(ch, "listening on " + config.host + ":" + std::to_string(device->ListenPort(ch)));
  }
  auto settingService = StartSettingService(settingOptions, devices);
  if (settingService) Print(0, "setting service on 127.0.0.1:" + std::to_string(settingService->Port()));

  Bytes payload(sendText.begin(), sendText.end());
  bool sentOnce = false;
  auto start = std::chrono::steady_clock::now();
  auto lastSend = start;
  for (;;) {
    timespec tick{0, 50 * 1000 * 1000};
    int sig = sigtimedwait(&signals, nullptr, &tick);
    if (sig == SIGINT || sig == SIGTERM) break;
    auto now = std::chrono::steady_clock::now();
    if (durationS > 0 && now - start >= std::chrono::seconds(durationS)) break;
    bool due = !payload.empty() &&
               (!sentOnce || (sendIntervalMs > 0 && now - lastSend >= std::chrono::milliseconds(sendIntervalMs)));
    if (due) {
      bool any = false;
      for (auto& device : devices)
        for (uint8_t ch : config.channels) {
          auto link = device->Link(ch);
          if (!link || !link->Connected()) continue;
          link->SendData(payload);
          Print(ch, "to PC: data " + HexBytes(payload) + " | " + sendText);
          any = true;
        }
      if (any) {
        sentOnce = true;
        lastSend = now;
      }
    }
  }
  if (settingService) {
    settingService->Stop();
    Print(0, settingService->DescribeCounts());
  }
  for (auto& device : devices) device->Stop();
  return 0;
}
