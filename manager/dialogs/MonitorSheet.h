// The monitor sheet: one page per monitored device channel that has a virtual COM port. Each page
// owns the channel's traffic monitor, shows its counters and a status picture ten times a second
// while it runs, lists the recorded packets while paused or stopped, shows one packet's bytes and
// saves all packets to a text file. The sheet's window switches recording on while it exists.
// Window thread only; the monitors are filled by the data paths (see VeltoMonitor.h).
#pragma once

#include <QPixmap>
#include <QString>
#include <array>
#include <string>
#include <vector>

#include "ZuPropertySheet.h"

class CHexEdit;
class CVeltoMonitor;
class QFile;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class QTreeWidget;

// A device channel that gets a page: the row's MAC text and device channel.
struct MonitorChannel {
  std::string mac;
  unsigned channel = 0;
};

class CMonitorPage : public CZuPropertyPage {
  Q_OBJECT

 public:
  // Status pictures, by their resource numbers.
  enum : UINT { ICON_IDLE = 157, ICON_SENT_NOT_PASSED = 158, ICON_SENT = 159, ICON_RECEIVED = 160, ICON_BOTH = 154 };

  // monitorLimit: the program's packet limit, read on every tick (it may change meanwhile).
  CMonitorPage(const std::string& mac, unsigned channel, const int* monitorLimit);
  ~CMonitorPage() override;

  void LoadData() override;
  void UpdateCtrlState() override;

  void OnTimer(int timerId);
  void OnPauseMonitor();
  void OnStopMonitor();
  void OnRestartMonitor();
  void OnSaveToFile();
  void OnResetCount();
  void OnItemActivateList();
  void OnRButtonDown(QPoint point);
  void OnDisplayTime();
  void OnClose();
  void RefreshList();
  // Drops the oldest packets beyond the program's limit, in one batch.
  void Trim();
  // One line of up to perLine bytes as "%02X " each, trailing blank dropped, CR LF; FALSE for no
  // bytes, length 0 or perLine 0.
  static BOOL WriteHexDump(QFile& file, const BYTE* bytes, DWORD length, DWORD perLine);
  // The lines WriteHexDump writes, as text.
  static QByteArray HexDump(const BYTE* bytes, DWORD length, DWORD perLine);
  // The capture text of every packet, as Save To File writes it.
  QByteArray CaptureText();

  // Controls and state, for the sheet and tests.
  QLabel* Static(UINT id) const;
  QTreeWidget* PacketList() const { return m_listPackets; }
  CHexEdit* HexView() const { return m_hexView; }
  QPushButton* Button(UINT id) const;
  QMenu* DisplayTimeMenu() const { return m_pMenu; }
  UINT ShownIcon() const { return m_nShownIcon; }
  bool TimerRunning() const { return m_nTimerId != 0; }

  CVeltoMonitor* m_pMonitor = nullptr;
  int m_nTimerId = 0;
  int m_bDisplayTime = 0;
  std::array<QPixmap, 5> m_hStateIcons;
  DWORD m_nLastNumber = 0;

 protected:
  void CreateControls() override;
  void OnInitDialog() override;
  void timerEvent(QTimerEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void StartTimer();
  void KillTimer();
  void SetIcon(UINT icon);
  void SetCounters();

  const int* m_pMonitorLimit;
  std::array<QLabel*, 10> m_statics{};
  QLabel* m_icon = nullptr;
  QTreeWidget* m_listPackets = nullptr;
  CHexEdit* m_hexView = nullptr;
  std::array<QPushButton*, 5> m_buttons{};  // 1043 .. 1047
  QMenu* m_pMenu = nullptr;
  UINT m_nShownIcon = 0;
};

class CMonitorSheet : public CZuPropertySheet {
  Q_OBJECT

 public:
  // channels: the device list's rows with the Monitor flag and a virtual COM number, in list
  // order; each becomes a page (rows added later get none).
  CMonitorSheet(UINT captionId, QWidget* parent, int selectPage, const std::vector<MonitorChannel>& channels,
                const int* monitorLimit);
  ~CMonitorSheet() override;

  void OnButton(int index) override;
  CMonitorPage* MonitorPage(int index) const;
  int MonitorPageCount() const { return static_cast<int>(m_pages.size()); }

  void done(int result) override;

 protected:
  void OnInitDialog() override;

 private:
  void CreatePages(const std::vector<MonitorChannel>& channels, const int* monitorLimit);
  void AddButtons();
  // Window creation and destruction: recording on and off for the whole program.
  void OnCreate();
  void OnDestroy();

  std::vector<CMonitorPage*> m_pages;
  QTimer* m_trimTimer = nullptr;
  bool m_bCreated = false;
};
