/*
 * Creates the tray icon lazily. Create only records the frame and the tooltip; Refresh builds the
 * QSystemTrayIcon the first time a notification area is present and wires its clicks to the frame.
 * SetVisible remembers the requested state, so an icon built later starts in that state.
 */
#include "TrayIcon.h"

#include <QSystemTrayIcon>

#include "MainFrame.h"

QtTrayIcon::QtTrayIcon(std::function<bool()> trayPresent) : m_trayPresent(std::move(trayPresent)) {
  // An empty function falls back to Qt's own check.
  if (!m_trayPresent) m_trayPresent = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
}

bool QtTrayIcon::Create(CMainFrame* owner, const QString& tooltip, QMenu*) {
  m_frame = owner;
  m_tooltip = tooltip;
  Refresh();  // without a notification area yet, the window alone until one appears
  return true;
}

void QtTrayIcon::Refresh() {
  // Once an icon exists it is never rebuilt, and before Create has run nothing happens.
  if (m_icon || !m_frame || !m_trayPresent()) return;
  m_icon = new QSystemTrayIcon(m_frame->windowIcon(), m_frame);
  m_icon->setToolTip(m_tooltip);
  CMainFrame* frame = m_frame;
  QObject::connect(m_icon, &QSystemTrayIcon::activated, frame, [frame](QSystemTrayIcon::ActivationReason r) {
    // A left click (Trigger) and a right click (Context) reach the frame as the mouse-up messages
    // its handler expects; other reasons are ignored.
    if (r == QSystemTrayIcon::Trigger) frame->OnTrayNotify(WM_LBUTTONUP);
    if (r == QSystemTrayIcon::Context) frame->OnTrayNotify(WM_RBUTTONUP);
  });
  m_icon->setVisible(m_bVisible);
}

void QtTrayIcon::SetVisible(bool visible) {
  m_bVisible = visible;
  if (m_icon) m_icon->setVisible(visible);
}

bool QtTrayIcon::IsAvailable() const { return m_icon && m_icon->isVisible() && m_trayPresent(); }
