// What Drevlin asks of the driver interface and how it tells each answer: the three driver calls
// (replaceable, so tests can give answers the real library never does) and the message of every
// result, for the dialog and for the --install switch alike. Window thread.
#pragma once

#include <functional>
#include <string>

#include "MessageBox.h"
#include "WinTypes.h"

// Box types of the results: information, question (information icon, Yes and No), warning.
constexpr UINT kResultInformation = MB_OK | MB_ICONINFORMATION;
constexpr UINT kResultQuestion = MB_YESNO | MB_ICONINFORMATION;
constexpr UINT kResultWarning = MB_OK | MB_ICONWARNING;

struct ResultMessage {
  UINT textId = 0;  // 0: nothing is shown
  UINT type = kResultInformation;
  bool restartOnYes = false;  // a Yes to the question restarts the computer
};

// InstallVirtualComDriver: 0 to 4 each have a message; any other result has none.
ResultMessage InstallResultMessage(int result);
// UninstallVirtualComDriver and UninstallVirtualCom(0): nonzero is done, zero failed.
ResultMessage UninstallResultMessage(int result);
ResultMessage RemoveAllResultMessage(int result);

struct DriverSetupOps {
  std::function<int()> installDriver;             // InstallVirtualComDriver()
  std::function<std::string()> installErrorText;  // GetLastFailureText()
  std::function<int()> uninstallDriver;           // UninstallVirtualComDriver()
  std::function<int()> removeAllPorts;            // UninstallVirtualCom(0)
};

// The calls in use; by default the driver interface's own.
DriverSetupOps& GetDriverSetupOps();
void ResetDriverSetupOps();

// The text of a failed installation's box: the result's text, then why it failed when the driver
// interface says so.
QString InstallFailureText(const ResultMessage& message);

// The --install switch: installs the driver with the dialog's call, prints the result's text (and
// why a failed installation failed, on the standard error) and returns 0 when the driver is
// installed afterwards (results 0, 1 and 3), else 1. Never restarts.
int InstallFromCommandLine();
