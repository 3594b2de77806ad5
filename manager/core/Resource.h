// Numbers of the Quintaro resources: commands, strings, menus, toolbars, the log pane and icons.
// The numbers are the ones the program has always used (log lines, the Run value and the command
// table refer to them); the string texts are in QuintaroStrings.cpp. Any thread (constants only).
#pragma once

#include "WinTypes.h"

// Commands of the main window (menu 128, toolbars 128 and 129, tray menu 156, list menu 165).
constexpr UINT ID_START_TRANSMIT = 32771;
constexpr UINT ID_STOP_TRANSMIT = 32772;
constexpr UINT ID_MANUAL_ADD = 32773;
constexpr UINT ID_SERVER_DEVICES = 32775;
constexpr UINT ID_IMPORT_CONFIG = 32777;
constexpr UINT ID_EXPORT_CONFIG = 32778;
constexpr UINT ID_SYSTEM_PASSWORD = 32806;
constexpr UINT ID_LOCK_SYSTEM = 32807;
constexpr UINT ID_UNLOCK_SYSTEM = 32812;
constexpr UINT ID_APP_EXIT = 57665;
constexpr UINT ID_SEARCH_DEVICE = 32783;
constexpr UINT ID_QUICK_SETTING = 32784;
constexpr UINT ID_SETTING = 32785;
constexpr UINT ID_BATCH_SETTING = 32786;
constexpr UINT ID_DEFAULT_SETTING = 32787;
constexpr UINT ID_QUERY_STATUS = 32788;
constexpr UINT ID_RESET_DEVICE = 32789;
constexpr UINT ID_WEB_PASSWORD = 32825;
constexpr UINT ID_DELETE_DEVICE = 32867;
constexpr UINT ID_START_MONITOR = 32790;
constexpr UINT ID_MONITOR_SETTING = 32791;
constexpr UINT ID_PRIORITY_HIGH = 32801;
constexpr UINT ID_PRIORITY_NORMAL = 32803;
constexpr UINT ID_PRIORITY_LOW = 32804;
constexpr UINT ID_DELAY_COMPENSATE = 32798;
constexpr UINT ID_SHOW_SEND_RECEIVE = 32871;
constexpr UINT ID_VIEW_TOOLBAR = 32847;
constexpr UINT ID_VIEW_STATUS_BAR = 59393;
constexpr UINT ID_SKIN_HEART_OF_SEA = 32831;    // SetSkin(1)
constexpr UINT ID_SKIN_NORTH_SCENE = 32832;     // SetSkin(2)
constexpr UINT ID_SKIN_ROMANTIC = 32840;        // SetSkin(0)
constexpr UINT ID_SKIN_NOSTALGIC = 32835;       // SetSkin(3): no skin
constexpr UINT ID_TOOLBAR_OFFICE_XP = 32842;    // SetToolbarStyle(1)
constexpr UINT ID_TOOLBAR_OFFICE_2000 = 32837;  // SetToolbarStyle(2)
constexpr UINT ID_TOOLBAR_OFFICE_2003 = 32838;  // SetToolbarStyle(0)
constexpr UINT ID_TOOLBAR_WIN_XP = 32839;       // SetToolbarStyle(3)
constexpr UINT ID_HELP = 57670;
constexpr UINT ID_APP_ABOUT = 57664;
constexpr UINT ID_SHOW_MAINFRAME = 32853;
constexpr UINT ID_LISTEN_PORT = 32854;  // toolbar 129 edit
constexpr UINT ID_MAP_ALL = 32809;      // toolbar 129 check box
constexpr UINT ID_COM_COMBO = 32810;    // toolbar 129 combo box
constexpr UINT ID_AUTO_RUN = 32856;     // toolbar 129 check box

// Menus, toolbars, panes, bitmaps.
constexpr UINT IDR_MAINFRAME = 128;  // menu, toolbar, icon and accelerators of the main window
constexpr UINT IDR_TOOLBAR_CONFIG = 129;
constexpr UINT IDR_TRAY_MENU = 156;
constexpr UINT IDR_REPORT_MENU = 165;
constexpr UINT IDB_REPORT_ICONS = 141;
constexpr UINT IDPANE_LOG = 4001;
constexpr UINT AFX_IDW_STATUS_BAR = 0xE801;
constexpr UINT ID_INDICATOR_CAPS = 59137;
constexpr UINT ID_INDICATOR_NUM = 59138;
constexpr UINT ID_INDICATOR_SCRL = 59139;
constexpr UINT IDC_REPORT = 101;

// Strings.
constexpr UINT IDS_START_FAILED = 1;    // "Failed to start transmitting!"
constexpr UINT IDS_STOP_SUCCEEDED = 2;  // "Stop transmitting successfully!"
constexpr UINT IDS_DELETE_QUESTION = 3;
constexpr UINT IDS_DEVICES_FOUND = 4;
constexpr UINT IDS_CREATING_PORTS = 5;  // "Creating virtual serial port ......"
constexpr UINT IDS_WINDOWS_TOO_OLD = 6;
constexpr UINT IDS_REPORT_COLUMNS = 129;
constexpr UINT IDS_PROTOCOL_ERROR = 130;  // "protocol error!"
constexpr UINT IDS_INSTALL_DRIVER = 131;
constexpr UINT IDS_RESTART_QUESTION = 132;
constexpr UINT IDS_INSTALL_FAILED = 133;
constexpr UINT IDS_SERVER_COLUMNS = 137;
constexpr UINT IDS_IP_INCOMPLETE = 138;
constexpr UINT IDS_PORT_RANGE = 139;
constexpr UINT IDS_IMPORT_FAILED = 140;
constexpr UINT IDS_NEW_PASSWORD_DIFFERS = 141;
constexpr UINT IDS_OLD_PASSWORD_INVALID = 142;
constexpr UINT IDS_PASSWORD_INVALID = 143;
constexpr UINT IDS_SETTING = 144;
constexpr UINT IDS_READ_SETTINGS_FAILED = 145;
constexpr UINT IDS_WRITE_SETTINGS_FAILED = 146;
constexpr UINT IDS_WRITE_SETTINGS_OK = 150;
constexpr UINT IDS_BATCH_SETTING = 151;
constexpr UINT IDS_BATCH_MODELS_DIFFER = 152;
constexpr UINT IDS_RESET_FAILED = 153;
constexpr UINT IDS_RESET_OK = 154;
constexpr UINT IDS_WEB_PASSWORD_FAILED = 155;
constexpr UINT IDS_WEB_PASSWORD_OK = 156;
constexpr UINT IDS_MONITOR = 157;
constexpr UINT IDS_MONITOR_TAB = 158;
constexpr UINT IDS_MONITOR_COLUMNS = 159;
constexpr UINT IDS_ALL_MONITOR_CONTINUE = 160;
constexpr UINT IDS_ALL_MONITOR_PAUSE = 161;
constexpr UINT IDS_STOP_ALL_MONITOR = 162;
constexpr UINT IDS_DIRECTIONS = 163;
constexpr UINT IDS_MONITOR_RECEIVED = 164;
constexpr UINT IDS_MONITOR_SENT = 165;
constexpr UINT IDS_MONITOR_TIME = 166;
constexpr UINT IDS_APP_TITLE = 167;  // window text and tray tooltip
constexpr UINT IDS_MAC_INCOMPLETE = 168;
constexpr UINT IDS_SELECT_MODEL = 169;
constexpr UINT IDS_LOGIN = 172;
constexpr UINT IDS_LOCK = 173;
constexpr UINT IDS_UNLOCK = 174;
constexpr UINT IDS_EXIT = 175;
constexpr UINT IDS_PORT_STATUS = 176;
constexpr UINT IDS_START_SUCCEEDED = 32855;  // "start transmitting successfully!"
constexpr UINT IDS_LOG_PANE = 4001;          // "Event and Message"
constexpr UINT AFX_IDS_APP_TITLE = 57344;    // the application title, also the instance mark

// Installs the Quintaro string table (velto::ui::LoadString); the application object calls it
// first thing, tests that build windows without it call it too. Idempotent.
void InstallQuintaroStrings();
