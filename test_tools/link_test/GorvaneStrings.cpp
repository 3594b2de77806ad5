/*
 * Holds the tool's texts by resource id, installs them as the string table, and formats them.
 * FormatString fills a loaded text's printf fields from its arguments, and TimeText gives the
 * clock time used in log lines.
 */
#include <QTime>
#include <cstdarg>

#include "Resource.h"
#include "StringTable.h"

namespace {

// Texts exactly as the tool shows them, spelling included.
const velto::ui::StringEntry kStrings[] = {
    {128, "Gorvane\n\nGorvane\n\n\nGorvane.Document\nGorvane.Document"},
    {129, "Start Listening Successfully"},
    {130, "Start Listening Unsuccessfully"},
    {131, "Stop Listening Successfully"},
    {132, "Stop Listening Unsuccessfully"},
    {133, "Request Connection %s Successfully"},
    {134, "Request Connection %s Unsuccessfully"},
    {135, "Send %d Bytes"},
    {136, "Receive Timeout"},
    {137, "Open Successfully"},
    {138, "Connection %d send %d data byte  successfully,time:%s."},
    {139, "Connection %d send %d data byte unsuccessfully,time:%s."},
    {140, "Connection  ID"},
    {141, "MAC Address"},
    {142, "IP Address"},
    {143, "Port"},
    {144, "Types"},
    {145, "Device"},
    {146, "Open"},
    {147, "Close"},
    {148, "Read"},
    {149, "Write"},
    {150, "%s Error,Number:%d"},
    {151, "Received %d Bytes"},
    {152, "ToolBar"},
    {153, "initialize communication layer failed!"},
    {154, "There is a error that happened communicated  with Velto."},
    {155, "Virtual COM's buffer overflow"},
    {4000, "Message"},
    {32772, "Start Listening"},
    {32773, "Stop Listening"},
    {32774, "Request Connection"},
    {32775, "Close Connection"},
    {32777, "Exit"},
    {32782, "Clear Status"},
    {32792, "The heart of sea"},
    {32793, "North scene"},
    {32794, "Romantic season"},
    {32795, "Office XP"},
    {32796, "Office 2000"},
    {32797, "Office 2003"},
    {32798, "WinXP"},
    {32799, "Socket"},
    {32801, "OCX Protocol"},
    {32802, "UDP"},
    {32804, "Nostalgic affection"},
    {57344, "Gorvane"},
    {61191, "Built %d Connection,the Other Port  IP:%s  Port:%d  Time:%s."},
    {61192, "Connect ID %d Break."},
    {61195, "Closed Connection %d Successfully"},
    {61197, "From Connection %d received %d Byte Data  ,Time:%s."},
    {61198, "Received Setting Data From Connection %d "},
};

}  // namespace

// InitInstance calls this before anything loads a string.
void InstallGorvaneStrings() { velto::ui::SetStringTable(kStrings); }

// The arguments must match the text's fields in order and type, so %s takes a char pointer such as
// qPrintable gives. For example, id 135 with 12 yields "Send 12 Bytes".
QString FormatString(UINT id, ...) {
  // The format is held as a UTF-8 byte array that lives until vasprintf is done with it.
  const QByteArray format = velto::ui::LoadString(id).toUtf8();
  va_list args;
  va_start(args, id);
  QString text = QString::vasprintf(format.constData(), args);
  va_end(args);
  return text;
}

// Gives 24-hour local time to the second, e.g. "14:05:09".
QString TimeText() { return QTime::currentTime().toString(QStringLiteral("HH:mm:ss")); }
