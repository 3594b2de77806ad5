// The notification-area icon of the main window. ITrayIcon is what the frame uses (tests put a
// fake in its place); QtTrayIcon is the real one on QSystemTrayIcon. Window thread only.
#pragma once

#include <QString>
#include <functional>

class CMainFrame;
class QMenu;
class QSystemTrayIcon;

class ITrayIcon {
 public:
  virtual ~ITrayIcon() = default;
  virtual bool Create(CMainFrame* owner, const QString& tooltip, QMenu* menu) = 0;
  virtual void SetVisible(bool visible) = 0;
  // True while the icon shows in a notification area: only then may the window hide in the tray,
  // as nothing else could bring it back.
  virtual bool IsAvailable() const { return true; }
  // Looks again for a notification area: one that starts after the program (its host still
  // starting at log-in) gets the icon then. The frame calls this every few seconds.
  virtual void Refresh() {}
};

class QtTrayIcon : public ITrayIcon {
 public:
  // trayPresent tells whether the desktop has a notification area now (default: Qt's answer).
  explicit QtTrayIcon(std::function<bool()> trayPresent = {});
  bool Create(CMainFrame* owner, const QString& tooltip, QMenu* menu) override;
  void SetVisible(bool visible) override;
  bool IsAvailable() const override;
  void Refresh() override;
  // The icon, once a notification area was found; null before.
  QSystemTrayIcon* Icon() const { return m_icon; }

 private:
  std::function<bool()> m_trayPresent;
  CMainFrame* m_frame = nullptr;
  QSystemTrayIcon* m_icon = nullptr;  // owned by the frame (QObject parent)
  QString m_tooltip;
  bool m_bVisible = true;
};
