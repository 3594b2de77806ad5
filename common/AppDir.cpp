#include "AppDir.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "DriverChannel.h"
#include "Registry.h"

namespace {

std::mutex g_appDirLock;
std::string g_moduleOverride;
velto::RestartHandler g_restartHandler = nullptr;

BOOL DefaultRestart() {
  BOOL ok = TRUE;
  // The host starts again (and clears the volatile registry itself) when the driver is next opened.
  if (!StopDriverHost()) ok = FALSE;
  if (velto::ClearVolatileRegistry() != 0) ok = FALSE;
  return ok;
}

}  // namespace

std::string GetModuleFileName() {
  {
    std::lock_guard<std::mutex> lock(g_appDirLock);
    if (!g_moduleOverride.empty()) return g_moduleOverride;
  }
  // The program file itself, whatever name it was started by; a running program's file stays
  // where it is, so it is looked up once.
  static const std::string exe = [] {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
  }();
  return exe;
}

std::string GetAppDir() {
  std::string path = GetModuleFileName();
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

BOOL RestartComputer() {
  velto::RestartHandler handler;
  {
    std::lock_guard<std::mutex> lock(g_appDirLock);
    handler = g_restartHandler;
  }
  return handler ? handler() : DefaultRestart();
}

namespace velto {

void SetModuleFileNameOverride(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_appDirLock);
  g_moduleOverride = path;
}

void SetRestartHandler(RestartHandler handler) {
  std::lock_guard<std::mutex> lock(g_appDirLock);
  g_restartHandler = handler;
}

}  // namespace velto
