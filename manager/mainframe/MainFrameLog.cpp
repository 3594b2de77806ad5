// The log pane's lines: the lines of the run, which the pane empties before a 21st, and the notes of
// the start above them, which it keeps for the run; a line that stands for a longer text opens it.
#include <QDateTime>
#include <QListWidgetItem>
#include <QLocale>
#include <cstdio>

#include "FlatLogListBox.h"
#include "MainFrame.h"
#include "PostMessage.h"
#include "Resource.h"
#include "StringTable.h"

QString CMainFrame::StampedLine(const QString& text) const {
  QDateTime now = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
  const QString line = QLocale::system().toString(now, QLocale::ShortFormat) + QStringLiteral("  ") + text;
  // Programs that drive Quintaro from outside (end-to-end tests, the demo) read the log here.
  static const bool echo = !qEnvironmentVariableIsEmpty("VELTO_LOG_ECHO");
  if (echo) {
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
  }
  return line;
}

void CMainFrame::AddLog(const QString& text) { AddLogLine(text, {}, false); }

void CMainFrame::AddStartNote(const QString& text, const QString& detail) { AddLogLine(text, detail, true); }

void CMainFrame::AddLogLine(const QString& text, const QString& detail, bool startNote) {
  if (!m_wndLog) return;
  // A start that told more than the pane keeps above the run: the rest are lines of the run.
  startNote = startNote && m_nStartNotes < kStartNotesKept;
  // The notes of the start stand above the lines of the run and are not counted among them.
  if (!startNote && m_wndLog->count() - m_nStartNotes >= kLogLines) {
    while (m_wndLog->count() > m_nStartNotes) delete m_wndLog->takeItem(m_wndLog->count() - 1);
  }
  auto* item = new QListWidgetItem(StampedLine(text));
  CFlatLogListBox::SetDetail(item, detail);
  m_wndLog->insertItem(startNote ? m_nStartNotes++ : m_wndLog->count(), item);
  m_wndLog->scrollToBottom();
}

void CMainFrame::AddLogString(UINT stringId) { AddLog(velto::ui::LoadString(stringId)); }

void CMainFrame::AddLogString(const std::string& text) { AddLog(QString::fromStdString(text)); }

void CMainFrame::PostLogString(UINT stringId) {
  velto::ui::PostToWindow(this, [this, stringId] { AddLogString(stringId); });
}
