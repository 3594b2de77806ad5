// Resource numbers of Drevlin: dialogs, the icon, the controls, the system-menu command and the
// string table ids. Any thread.
#pragma once

#include "WinTypes.h"

// The application title: the caption of the dialog and of every message box.
inline constexpr const char* kDrevlinTitle = "Merovande";

constexpr UINT IDD_ABOUTBOX = 100;
constexpr UINT IDD_DREVLIN_DIALOG = 102;
constexpr UINT IDR_MAINFRAME = 128;

// The About item of the system menu; its text is string IDS_ABOUTBOX.
constexpr UINT IDM_ABOUTBOX = 0x0010;
constexpr UINT IDS_ABOUTBOX = 101;

constexpr UINT IDC_INSTALL_DRIVER = 1000;
constexpr UINT IDC_UNINSTALL_DRIVER = 1001;
constexpr UINT IDC_REMOVE_ALL_PORTS = 1002;

constexpr UINT IDS_INSTALL_OK = 102;
constexpr UINT IDS_INSTALL_OK_REBOOT = 103;
constexpr UINT IDS_INSTALL_FAILED = 104;
constexpr UINT IDS_INSTALL_PRESENT = 105;
constexpr UINT IDS_INSTALL_NO_DRIVER = 106;
constexpr UINT IDS_UNINSTALL_OK_REBOOT = 107;
constexpr UINT IDS_UNINSTALL_FAILED = 108;
constexpr UINT IDS_REMOVE_ALL_OK = 109;
constexpr UINT IDS_REMOVE_ALL_FAILED = 110;

constexpr UINT AFX_IDS_APP_TITLE = 57344;

// System commands that the window's menu offers beside About (Windows values).
constexpr UINT SC_MINIMIZE = 0xF020;
constexpr UINT SC_CLOSE = 0xF060;
constexpr UINT SC_RESTORE = 0xF120;

// Installs the string table of Drevlin (once, at start).
void InstallDrevlinStrings();
