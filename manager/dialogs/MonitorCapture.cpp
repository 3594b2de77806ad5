// The capture file of a monitor page: its text (a header and a hex dump per packet) and Save To
// File, which writes it through the stored-file writer.
#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <cerrno>

#include "FileDialog.h"
#include "MessageBox.h"
#include "MonitorSheet.h"
#include "Resource.h"
#include "StoredFile.h"
#include "StringTable.h"
#include "VeltoMonitor.h"

namespace {

// The class library's message for a file that cannot be written, from the cause the writer gave;
// a refusal also says why (what stands at the name).
void ShowFileError(const QString& name, int error, const std::string& reason) {
  QString text;
  switch (error) {
    case ENOENT:
    case ENOTDIR: text = QStringLiteral("%1 was not found.").arg(name); break;
    case ENOSPC:
    case EDQUOT: text = QStringLiteral("Disk full while accessing %1.").arg(name); break;
    case EACCES:
    case EPERM:
    case EROFS:
      text = QStringLiteral("Access to %1 was denied.").arg(name);
      if (!reason.empty()) text += QStringLiteral("\n") + QString::fromStdString(reason) + QStringLiteral(".");
      break;
    default:
      text = QStringLiteral("An error occurred while accessing %1: %2.").arg(name, QString::fromStdString(reason));
      break;
  }
  velto::ui::AfxMessageBox(text, MB_OK | MB_ICONWARNING);
}

}  // namespace

QByteArray CMonitorPage::HexDump(const BYTE* bytes, DWORD length, DWORD perLine) {
  QByteArray text;
  if (!bytes || length == 0 || perLine == 0) return text;
  static const char digits[] = "0123456789ABCDEF";
  for (DWORD start = 0; start < length; start += perLine) {
    const DWORD end = std::min(length, start + perLine);
    for (DWORD i = start; i < end; ++i) {
      text += digits[bytes[i] >> 4];
      text += digits[bytes[i] & 15];
      if (i + 1 < end) text += ' ';
    }
    text += "\r\n";
  }
  return text;
}

BOOL CMonitorPage::WriteHexDump(QFile& file, const BYTE* bytes, DWORD length, DWORD perLine) {
  const QByteArray text = HexDump(bytes, length, perLine);
  if (text.isEmpty()) return FALSE;
  file.write(text);
  return TRUE;
}

QByteArray CMonitorPage::CaptureText() {
  QByteArray text;
  if (!m_pMonitor) return text;
  bool showTime = m_bDisplayTime != 0;
  const QByteArray mac = QByteArray::fromStdString(m_pMonitor->m_strMac);
  const QByteArray received = velto::ui::LoadString(IDS_MONITOR_RECEIVED).toUtf8();
  const QByteArray sent = velto::ui::LoadString(IDS_MONITOR_SENT).toUtf8();
  const QByteArray time = velto::ui::LoadString(IDS_MONITOR_TIME).toUtf8();
  // The count is read again before each packet: the recorders may still append.
  for (int i = 0; i < m_pMonitor->GetPacketCount(); ++i) {
    MonitorPacket* p = m_pMonitor->GetPacket(i);
    if (!p) continue;
    QString header;
    if (p->nDirection == CVeltoMonitor::RECEIVE) {
      header = QString::asprintf(received.constData(), mac.constData(), m_pMonitor->m_nChannel, p->nLength);
    } else if (p->nDirection == CVeltoMonitor::SEND) {
      header = QString::asprintf(sent.constData(), p->nLength, mac.constData(), m_pMonitor->m_nChannel);
    } else {
      continue;
    }
    if (showTime) {
      // The wall-clock time at which the monitor started, from its tick count, then the packet's.
      const QDateTime now = QDateTime::currentDateTime();
      const DWORD elapsed = CVeltoMonitor::TickSpan(m_pMonitor->m_dwStartTick, CVeltoMonitor::GetTickCount());
      const QDateTime at = now.addMSecs(static_cast<qint64>(p->dwSinceStart) - static_cast<qint64>(elapsed));
      if (!at.isValid()) {
        showTime = false;
      } else {
        const QTime t = at.time();
        header += QString::asprintf(time.constData(), t.hour(), t.minute(), t.second(), t.msec());
      }
    }
    text += header.toUtf8() + "\r\n";
    text += HexDump(p->pData, p->nLength, 16);
    text += "\r\n";
  }
  return text;
}

void CMonitorPage::OnSaveToFile() {
  if (!m_pMonitor) return;
  velto::ui::FileDialogRequest request;
  request.save = true;
  request.filter = QStringLiteral("*.txt (*.txt)");
  request.defaultExtension = QStringLiteral("txt");
  request.confirmOverwrite = true;
  const QString path = velto::ui::GetFileName(this, request);
  if (path.isEmpty()) return;
  // Written whole or not at all: a failed write leaves the file the user chose as it was, and the
  // file keeps its link, owner and mode.
  velto::StoredWriteOptions options;
  options.kind = velto::StoredKind::Capture;
  options.newFileMode = velto::UserFileMode();
  std::string why;
  if (!velto::WriteStoredFile(path.toStdString(), CaptureText().toStdString(), options, &why)) {
    const int error = errno;
    ShowFileError(path, error, why);
  }
}
