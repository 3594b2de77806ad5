/*
 * Maps each driver-interface result to the message the dialog or the --install path shows, and
 * keeps the replaceable table of driver calls both use, which defaults to the library's own
 * functions.
 */
#include "DriverSetup.h"

#include <cstdio>

#include "Pivenna.h"
#include "Resource.h"
#include "StringTable.h"

ResultMessage InstallResultMessage(int result) {
  switch (result) {
    case 0: return {IDS_INSTALL_OK, kResultInformation, false};
    // Only result 1 asks a question and may restart on Yes.
    case 1: return {IDS_INSTALL_OK_REBOOT, kResultQuestion, true};
    case 2: return {IDS_INSTALL_FAILED, kResultWarning, false};
    case 3: return {IDS_INSTALL_PRESENT, kResultWarning, false};
    case 4: return {IDS_INSTALL_NO_DRIVER, kResultWarning, false};
    default: return {};
  }
}

ResultMessage UninstallResultMessage(int result) {
  // Nonzero means the uninstall worked but needs a restart, so the box asks whether to restart
  // now.
  if (result != 0) return {IDS_UNINSTALL_OK_REBOOT, kResultQuestion, true};
  return {IDS_UNINSTALL_FAILED, kResultWarning, false};
}

ResultMessage RemoveAllResultMessage(int result) {
  if (result != 0) return {IDS_REMOVE_ALL_OK, kResultInformation, false};
  return {IDS_REMOVE_ALL_FAILED, kResultWarning, false};
}

namespace {

DriverSetupOps DefaultOps() {
  // Each lambda calls the library when it is invoked, not when the table is built.
  return {[] { return InstallVirtualComDriver(); }, [] { return std::string(GetLastFailureText()); },
          [] { return UninstallVirtualComDriver(); }, [] { return UninstallVirtualCom(0); }};
}

DriverSetupOps g_ops = DefaultOps();

}  // namespace

DriverSetupOps& GetDriverSetupOps() { return g_ops; }

void ResetDriverSetupOps() { g_ops = DefaultOps(); }

namespace {

std::string InstallErrorText() {
  const DriverSetupOps& ops = GetDriverSetupOps();
  // A test may leave installErrorText empty; then no reason is added.
  return ops.installErrorText ? ops.installErrorText() : std::string();
}

}  // namespace

QString InstallFailureText(const ResultMessage& message) {
  QString text = velto::ui::LoadString(message.textId);
  if (const std::string why = InstallErrorText(); !why.empty()) text += "\n\n" + QString::fromStdString(why);
  return text;
}

int InstallFromCommandLine() {
  const int result = GetDriverSetupOps().installDriver();
  const ResultMessage message = InstallResultMessage(result);
  if (message.textId != 0) {
    std::printf("%s\n", velto::ui::LoadString(message.textId).toLocal8Bit().constData());
    std::fflush(stdout);
  }
  if (result == 2) {
    if (const std::string why = InstallErrorText(); !why.empty()) std::fprintf(stderr, "%s\n", why.c_str());
  }
  // Result 3, driver already present, also counts as installed; 2, 4 and unknown results give 1.
  return result == 0 || result == 1 || result == 3 ? 0 : 1;
}
