// Numbers of the link test tool: commands, controls, timers and texts, and the string table.
#pragma once

#include <QString>

#include "WinTypes.h"

// Commands of the frame.
constexpr UINT ID_START_LISTEN = 32772;
constexpr UINT ID_STOP_LISTEN = 32773;
constexpr UINT ID_REQUEST_CONNECT = 32774;
constexpr UINT ID_CLOSE_CONNECT = 32775;
constexpr UINT ID_EXIT_TOOL = 32777;
constexpr UINT ID_CLEAR_STATUS = 32782;
constexpr UINT ID_SKIN_HEART_OF_SEA = 32792;
constexpr UINT ID_SKIN_NORTH_SCENE = 32793;
constexpr UINT ID_SKIN_ROMANTIC = 32794;
constexpr UINT ID_SKIN_NOSTALGIC = 32804;
constexpr UINT ID_STYLE_OFFICE_XP = 32795;
constexpr UINT ID_STYLE_OFFICE_2000 = 32796;
constexpr UINT ID_STYLE_OFFICE_2003 = 32797;
constexpr UINT ID_STYLE_WINXP = 32798;
constexpr UINT ID_CONNECT_TYPE_SOCKET = 32799;
constexpr UINT ID_CONNECT_TYPE_OCX = 32801;
constexpr UINT ID_CONNECT_TYPE_UDP = 32802;
constexpr UINT ID_CUSTOMIZE = 35001;
constexpr UINT ID_APP_EXIT = 57665;
constexpr UINT ID_HELP = 57670;

// Timers.
constexpr UINT TIMER_FRAME_REFRESH = 10000;
constexpr UINT TIMER_DATA_AUTO_SEND = 10;
constexpr UINT TIMER_SWITCH_AUTO_SEND = 100;
constexpr UINT TIMER_UDP_AUTO_SEND = 1000;
constexpr UINT TIMER_UDP_REFRESH = 100;
constexpr UINT kRefreshPeriodMs = 500;
constexpr UINT kMinAutoSendMs = 10;

// Model of the 32-line switch I/O device, shown in the switch view.
constexpr WORD kSwitchModel = 277;

// Strings.
constexpr UINT IDS_START_LISTEN_OK = 129;
constexpr UINT IDS_START_LISTEN_FAIL = 130;
constexpr UINT IDS_STOP_LISTEN_OK = 131;
constexpr UINT IDS_STOP_LISTEN_FAIL = 132;
constexpr UINT IDS_REQUEST_OK = 133;
constexpr UINT IDS_REQUEST_FAIL = 134;
constexpr UINT IDS_UDP_SENT = 135;
constexpr UINT IDS_UDP_TIMEOUT = 136;
constexpr UINT IDS_UDP_OPEN = 137;
constexpr UINT IDS_SEND_OK = 138;
constexpr UINT IDS_SEND_FAIL = 139;
constexpr UINT IDS_COLUMN_ID = 140;
constexpr UINT IDS_KIND_DEVICE = 145;
constexpr UINT IDS_UDP_ERROR = 150;
constexpr UINT IDS_UDP_RECEIVED = 151;
constexpr UINT IDS_TOOLBAR = 152;
constexpr UINT IDS_STARTUP_FAILED = 153;
constexpr UINT IDS_PROTOCOL_ERROR = 154;
constexpr UINT IDS_OVERFLOW = 155;
constexpr UINT IDS_MESSAGE_PANE = 4000;
constexpr UINT IDS_TITLE = 57344;
constexpr UINT IDS_BUILT = 61191;
constexpr UINT IDS_BREAK = 61192;
constexpr UINT IDS_CLOSED = 61195;
constexpr UINT IDS_RECEIVED = 61197;
constexpr UINT IDS_CONFIG_RECEIVED = 61198;

// Installs the tool's string table (once, at start).
void InstallGorvaneStrings();
// The text of a string filled in the printf way.
QString FormatString(UINT id, ...);
// The local time as "%H:%M:%S".
QString TimeText();
