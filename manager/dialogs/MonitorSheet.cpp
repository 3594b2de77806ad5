/*
 * Builds the traffic-monitor sheet with one page per channel; each page creates and deletes its
 * own CVeltoMonitor. The sheet adds buttons that stop, continue or pause every monitor at once.
 * While its monitor runs, a page refreshes the counters and status picture on a 100 ms timer, and
 * it lists packets with a hex view only once the monitor is paused or stopped. The sheet's own
 * timer trims the monitors of pages never opened, and creating or destroying the sheet sets
 * g_bMonitoring under g_monitorMapLock. CreateControls must come before a page's OnInitDialog,
 * which fills the controls it makes.
 */
#include "MonitorSheet.h"

#include <algorithm>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QTimerEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "HexEdit.h"
#include "LockOrder.h"
#include "MonitorPicture.h"
#include "Resource.h"
#include "StringTable.h"
#include "VeltoMonitor.h"

namespace {

// These are the ids of the nine value labels, in the order of the captions CreateControls gives
// them. Entries 5 to 8 (1031 to 1034) are the counters that SetCounters addresses as 1031 + i.
constexpr UINT kStaticIds[] = {1003, 1035, 1028, 1029, 1030, 1031, 1032, 1033, 1034};
// The ids follow caption order: Pause, Stop, Restart, Save To File, Reset Count. Button maps id -
// 1043 to the index.
constexpr UINT kButtonIds[] = {1043, 1044, 1045, 1046, 1047};
// This order is the slot order of m_hStateIcons, and both IconSlot and OnInitDialog index by it.
constexpr UINT kIconIds[] = {CMonitorPage::ICON_IDLE, CMonitorPage::ICON_SENT_NOT_PASSED, CMonitorPage::ICON_SENT,
                             CMonitorPage::ICON_RECEIVED, CMonitorPage::ICON_BOTH};
constexpr UINT ID_DISPLAY_TIME = 32826;
// This is the period of both a page's refresh timer and the sheet's trim timer.
constexpr int kTimerMs = 100;

// An id not in the table falls back to slot 0, the idle picture.
int IconSlot(UINT icon) {
  for (int i = 0; i < 5; ++i)
    if (kIconIds[i] == icon) return i;
  return 0;
}

// The status picture of an icon id: which lanes are lit.
QPixmap StatusPicture(UINT icon) {
  const bool sentToManager =
      icon == CMonitorPage::ICON_SENT_NOT_PASSED || icon == CMonitorPage::ICON_SENT || icon == CMonitorPage::ICON_BOTH;
  // Only ICON_SENT and ICON_BOTH light the manager-to-device lane. ICON_SENT_NOT_PASSED lights
  // only the application-to-manager lane.
  const bool sentToDevice = icon == CMonitorPage::ICON_SENT || icon == CMonitorPage::ICON_BOTH;
  const bool received = icon == CMonitorPage::ICON_RECEIVED || icon == CMonitorPage::ICON_BOTH;
  return MonitorStatusPicture(sentToManager, sentToDevice, received);
}

// The string holds fields separated by ';'. An index outside them, such as a direction value the
// string does not name, gives an empty text.
QString Field(UINT stringId, int index) {
  const QStringList fields = velto::ui::LoadString(stringId).split(';');
  return index >= 0 && index < fields.size() ? fields[index] : QString();
}

// Milliseconds are shown as seconds with three decimals: 1234 gives "1.234" and 5 gives "0.005".
QString Seconds(DWORD ms) { return QString::asprintf("%u.%03u", ms / 1000, ms % 1000); }

}  // namespace

// ---- page ----

CMonitorPage::CMonitorPage(const std::string& mac, unsigned channel, const int* monitorLimit)
    : CZuPropertyPage(158, velto::ui::LoadString(IDS_MONITOR), QSize(560, 330)), m_pMonitorLimit(monitorLimit) {
  // The monitor is set running at once, so packets are recorded before the page is ever shown.
  m_pMonitor = new CVeltoMonitor(mac, channel);
  // The tab string is a format with the MAC as its one argument.
  m_strTitle = QString::asprintf(velto::ui::LoadString(IDS_MONITOR_TAB).toUtf8().constData(), mac.c_str());
  m_nTimerId = 0;
  m_nLastNumber = 0;
  m_bDisplayTime = 0;
  m_pMonitor->m_nState = CVeltoMonitor::RUN;
}

CMonitorPage::~CMonitorPage() {
  // The timer is killed before the monitor is deleted, so no later tick reaches the freed monitor.
  KillTimer();
  delete m_pMonitor;  // unregisters first (VeltoMonitor.cpp), then frees the packets
  m_pMonitor = nullptr;
}

// 1036 is the status-picture label, kept outside the table; any other unknown id gives null.
QLabel* CMonitorPage::Static(UINT id) const {
  for (int i = 0; i < 9; ++i)
    if (kStaticIds[i] == id) return m_statics[static_cast<size_t>(i)];
  return id == 1036 ? m_icon : nullptr;
}

// Ids outside 1043..1047 give null.
QPushButton* CMonitorPage::Button(UINT id) const { return id >= 1043 && id <= 1047 ? m_buttons[id - 1043] : nullptr; }

void CMonitorPage::CreateControls() {
  const char* labels[] = {"MAC:",         "IP:",
                          "Channel:",     "ConnectID:",
                          "Virtual COM:", "Received bytes:",
                          "Sent bytes:",  "Received packets:",
                          "Sent packets:"};
  auto* info = new QGridLayout;
  for (int i = 0; i < 9; ++i) {
    auto* value = new QLabel(this);
    value->setObjectName(QString::number(kStaticIds[i]));
    value->setMinimumWidth(110);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_statics[static_cast<size_t>(i)] = value;
    // MAC/IP, channel/link, virtual COM alone, then the counters in receive/send pairs.
    static const int rows[] = {0, 0, 1, 1, 2, 3, 3, 4, 4};
    // With the rows above, each label goes in column c and its value in column c + 1. For example,
    // "Sent bytes:" (i = 6) lands in row 3, columns 2 and 3.
    static const int cols[] = {0, 2, 0, 2, 0, 0, 2, 0, 2};
    info->addWidget(new QLabel(labels[i], this), rows[i], cols[i]);
    info->addWidget(value, rows[i], cols[i] + 1);
  }
  m_icon = new QLabel(this);
  m_icon->setObjectName("1036");
  m_icon->setAlignment(Qt::AlignCenter);
  m_icon->setMinimumSize(100, 36);
  // The picture spans rows 0 to 2 in column 4, to the right of both label pairs. Column 5 takes
  // the spare width so the pairs keep their sizes.
  info->addWidget(m_icon, 0, 4, 3, 1);
  info->setColumnStretch(5, 1);

  m_listPackets = new QTreeWidget(this);
  m_listPackets->setObjectName("1041");
  m_listPackets->setRootIsDecorated(false);
  m_listPackets->setUniformRowHeights(true);
  m_listPackets->setSelectionMode(QAbstractItemView::SingleSelection);
  m_hexView = new CHexEdit(this);
  m_hexView->setObjectName("1042");
  m_hexView->setMinimumWidth(300);
  auto* views = new QHBoxLayout;
  views->addWidget(m_listPackets, 1);
  views->addWidget(m_hexView, 1);

  const char* captions[] = {"Pause Monitor", "Stop Monitor", "Restart Monitor", "Save To File", "Reset Count"};
  for (int i = 0; i < 5; ++i) {
    auto* b = new QPushButton(captions[i], this);
    b->setObjectName(QString::number(kButtonIds[i]));
    m_buttons[static_cast<size_t>(i)] = b;
  }
  // Restart Monitor and Stop Monitor sit side by side: the gap between them opens the
  // "Display Time" menu on a right click.
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addWidget(Button(1043));
  buttons->addWidget(Button(1045));
  buttons->addWidget(Button(1044));
  buttons->addStretch(1);
  buttons->addWidget(Button(1047));
  buttons->addWidget(Button(1046));
  connect(Button(1043), &QPushButton::clicked, this, [this] { OnPauseMonitor(); });
  connect(Button(1044), &QPushButton::clicked, this, [this] { OnStopMonitor(); });
  connect(Button(1045), &QPushButton::clicked, this, [this] { OnRestartMonitor(); });
  connect(Button(1046), &QPushButton::clicked, this, [this] { OnSaveToFile(); });
  connect(Button(1047), &QPushButton::clicked, this, [this] { OnResetCount(); });
  // Restart starts disabled, and UpdateCtrlState enables it only for a paused monitor.
  Button(1045)->setEnabled(false);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(info);
  layout->addLayout(views, 1);
  layout->addLayout(buttons);

  // The Display Time menu is built once here and only popped up by OnRButtonDown.
  m_pMenu = new QMenu(this);
  QAction* displayTime = m_pMenu->addAction(QStringLiteral("Display Time"));
  displayTime->setData(ID_DISPLAY_TIME);
  connect(displayTime, &QAction::triggered, this, [this] { OnDisplayTime(); });
}

void CMonitorPage::OnInitDialog() {
  // Only a running monitor gets the refresh timer. A page opened on a paused or stopped monitor
  // shows its packets through RefreshList instead.
  if (m_pMonitor && m_pMonitor->m_nState.load() == CVeltoMonitor::RUN) StartTimer();
  // The column titles come as one string with five fields separated by ';'.
  m_listPackets->setHeaderLabels(velto::ui::LoadString(IDS_MONITOR_COLUMNS).split(';'));
  // The direction column is a little wider than 50 pixels: "Receive" would be cut in this font.
  const int widths[] = {50, 64, 100, 0, 0};
  // The last column keeps its own width instead of filling the rest of the list.
  m_listPackets->header()->setStretchLastSection(false);
  m_listPackets->header()->setMinimumSectionSize(0);
  for (int i = 0; i < 5; ++i) {
    m_listPackets->setColumnWidth(i, widths[i]);
    // A column of width 0 is hidden, not squeezed to the header's smallest section.
    m_listPackets->setColumnHidden(i, widths[i] == 0);
  }
  m_listPackets->setSelectionBehavior(QAbstractItemView::SelectRows);
  // One click activates a row.
  connect(m_listPackets, &QTreeWidget::itemClicked, this, [this] { OnItemActivateList(); });
  connect(m_listPackets, &QTreeWidget::itemActivated, this, [this] { OnItemActivateList(); });
  m_hexView->SetReadOnly(true);
  m_hexView->SetBytesPerRow(8);
  m_hexView->SetOptions(true, true, true, false);
  // The five status pictures are drawn once here, and SetIcon only swaps between them.
  for (int i = 0; i < 5; ++i) m_hStateIcons[static_cast<size_t>(i)] = StatusPicture(kIconIds[i]);
  SetIcon(ICON_IDLE);
  LoadData();
  UpdateCtrlState();
}

void CMonitorPage::StartTimer() {
  // An m_nTimerId of 0 means no timer, so a second call while one runs does nothing.
  if (m_nTimerId == 0) m_nTimerId = startTimer(kTimerMs);
}

void CMonitorPage::KillTimer() {
  // The id is reset to 0 even when no timer ran, so StartTimer can start a new one.
  if (m_nTimerId != 0) killTimer(m_nTimerId);
  m_nTimerId = 0;
}

void CMonitorPage::SetIcon(UINT icon) {
  // The icon last shown is remembered so an unchanged state on a tick does not reset the pixmap. A
  // page whose controls do not exist yet ignores the call.
  if (!m_icon || icon == m_nShownIcon) return;
  m_nShownIcon = icon;
  m_icon->setPixmap(m_hStateIcons[static_cast<size_t>(IconSlot(icon))]);
}

void CMonitorPage::SetCounters() {
  const DWORD values[] = {m_pMonitor->m_nRecvBytes, m_pMonitor->m_nSendBytes, m_pMonitor->m_nRecvPackets,
                          m_pMonitor->m_nSendPackets};
  for (int i = 0; i < 4; ++i) Static(1031 + i)->setText(QString::number(values[i]));
  Static(1035)->setText(QString::fromStdString(m_pMonitor->m_strIp));
  // IP and link id can change while recording, so they are refreshed with the counters on every
  // tick, unlike the MAC, channel and COM that LoadData writes.
  Static(1029)->setText(QString::number(m_pMonitor->m_nLinkId.load()));
}

void CMonitorPage::LoadData() {
  // With no window there are no controls to write, and OnInitDialog calls this again once they
  // exist.
  if (!m_pMonitor || !HasWindow()) return;
  Static(1003)->setText(QString::fromStdString(m_pMonitor->m_strMac));
  Static(1028)->setText(QString::number(m_pMonitor->m_nChannel));
  Static(1030)->setText(QString::asprintf("COM%u", m_pMonitor->m_nVirtualCom));
  SetCounters();
}

void CMonitorPage::UpdateCtrlState() {
  if (!m_pMonitor || !HasWindow()) return;
  const int state = m_pMonitor->m_nState.load();
  // Pause is enabled only while running, Restart only while paused, and Stop until stopped. Save
  // To File and Reset Count are never disabled here.
  Button(1043)->setEnabled(state == CVeltoMonitor::RUN);
  Button(1045)->setEnabled(state == CVeltoMonitor::PAUSE);
  Button(1044)->setEnabled(state != CVeltoMonitor::STOP);
  if (state != CVeltoMonitor::RUN) SetIcon(ICON_IDLE);
}

void CMonitorPage::timerEvent(QTimerEvent* event) {
  // Only the page's own timer is handled here; other timers go to the base.
  if (event->timerId() == m_nTimerId) {
    OnTimer(event->timerId());
  } else {
    CZuPropertyPage::timerEvent(event);
  }
}

void CMonitorPage::OnTimer(int timerId) {
  if (timerId == 0 || timerId != m_nTimerId || !m_pMonitor) return;
  // The link state is read before trimming and scanning, and it decides between the two sent
  // icons.
  const bool linkUp = m_pMonitor->m_nLinkId.load() != 0;
  SetCounters();
  // The oldest packets beyond the limit go in one batch: one pass over the list, not one shift
  // per packet.
  Trim();

  bool rx = false, tx = false;
  const int n = m_pMonitor->GetPacketCount();
  // The scan goes back from the newest packet to the newest one already seen, and the packets
  // after it are new. For example, with m_nLastNumber 40 and packets numbered 38 to 45, first is
  // the index after 40, so 41 to 45 count. If no packet is 40 or lower, first stays 0 and every
  // packet counts.
  int first = 0;
  for (int i = n - 1; i >= 0; --i) {
    MonitorPacket* p = m_pMonitor->GetPacket(i);
    if (p && p->nNumber <= m_nLastNumber) {
      first = i + 1;
      break;
    }
  }
  for (int i = first; i < n; ++i) {
    MonitorPacket* p = m_pMonitor->GetPacket(i);
    if (!p) continue;
    m_nLastNumber = p->nNumber;
    if (p->nDirection == CVeltoMonitor::RECEIVE) rx = true;
    if (p->nDirection == CVeltoMonitor::SEND) tx = true;
  }
  // The icon shows only this tick's new packets. None gives idle, and sends while the link id is 0
  // show as sent but not passed.
  UINT icon = ICON_IDLE;
  if (rx && tx) {
    icon = ICON_BOTH;
  } else if (rx) {
    icon = ICON_RECEIVED;
  } else if (tx) {
    icon = linkUp ? ICON_SENT : ICON_SENT_NOT_PASSED;
  }
  SetIcon(icon);
}

void CMonitorPage::Trim() {
  if (!m_pMonitor) return;
  // Without a limit pointer the page keeps 1000 packets. For example, a limit of 1000 with 1003
  // packets removes the 3 oldest in one call.
  const int limit = m_pMonitorLimit ? *m_pMonitorLimit : 1000;
  const int count = m_pMonitor->GetPacketCount();
  if (limit >= 0 && count > limit) m_pMonitor->RemoveOldest(count - limit);
}

void CMonitorPage::OnRestartMonitor() {
  // A stopped monitor cannot be restarted; only a running or paused one is set running again.
  if (!m_pMonitor || m_pMonitor->m_nState.load() == CVeltoMonitor::STOP) return;
  StartTimer();
  m_pMonitor->m_nState = CVeltoMonitor::RUN;
  UpdateCtrlState();
  // On a running monitor RefreshList only empties the list, since packets are listed only while
  // paused or stopped.
  RefreshList();
}

void CMonitorPage::OnPauseMonitor() {
  if (!m_pMonitor || m_pMonitor->m_nState.load() == CVeltoMonitor::STOP) return;
  // With the timer killed, the counters and the icon stay frozen while paused.
  KillTimer();
  m_pMonitor->m_nState = CVeltoMonitor::PAUSE;
  UpdateCtrlState();
  RefreshList();
}

void CMonitorPage::OnStopMonitor() {
  if (!m_pMonitor) return;
  KillTimer();
  m_pMonitor->m_nState = CVeltoMonitor::STOP;
  UpdateCtrlState();
  RefreshList();
}

void CMonitorPage::OnResetCount() {
  if (!m_pMonitor) return;
  // A last number of 0 makes the next tick treat every remaining packet as new. LoadData shows the
  // cleared counters at once.
  m_nLastNumber = 0;
  m_pMonitor->Clear();
  LoadData();
}

void CMonitorPage::RefreshList() {
  if (!HasWindow()) return;
  m_listPackets->clear();
  if (!m_pMonitor || m_pMonitor->m_nState.load() == CVeltoMonitor::RUN) return;
  LoadData();
  QList<QTreeWidgetItem*> items;
  const int n = m_pMonitor->GetPacketCount();
  for (int i = 0; i < n; ++i) {
    MonitorPacket* p = m_pMonitor->GetPacket(i);
    if (!p) continue;
    auto* item = new QTreeWidgetItem(QStringList{QString::number(p->nNumber), Field(IDS_DIRECTIONS, p->nDirection),
                                                 QString::number(p->nLength), Seconds(p->dwSinceStart),
                                                 Seconds(p->dwSincePrevious)});
    // The row keeps the packet's index in the monitor for OnItemActivateList. Neither timer here
    // trims a monitor that is not running, so the indexes stay valid while the list is shown.
    item->setData(0, Qt::UserRole, i);
    items.append(item);
  }
  m_listPackets->addTopLevelItems(items);
  if (!items.isEmpty()) m_listPackets->scrollToItem(items.last());
}

void CMonitorPage::OnItemActivateList() {
  QList<QTreeWidgetItem*> selected = m_listPackets->selectedItems();
  MonitorPacket* p = nullptr;
  // With no selection, no monitor or no packet at that index, the hex view is emptied.
  if (!selected.isEmpty() && m_pMonitor) p = m_pMonitor->GetPacket(selected.first()->data(0, Qt::UserRole).toInt());
  if (p) {
    m_hexView->SetData(QByteArray(reinterpret_cast<const char*>(p->pData), static_cast<qsizetype>(p->nLength)));
  } else {
    m_hexView->SetData(QByteArray());
  }
  m_hexView->viewport()->repaint();
}

void CMonitorPage::mousePressEvent(QMouseEvent* event) {
  // The base class still receives the press after the menu check.
  if (event->button() == Qt::RightButton) OnRButtonDown(event->position().toPoint());
  CZuPropertyPage::mousePressEvent(event);
}

void CMonitorPage::OnRButtonDown(QPoint point) {
  if (!HasWindow()) return;
  const QRect restart = Button(1045)->geometry();
  const QRect stop = Button(1044)->geometry();
  // The menu opens only inside the 8-pixel gap between Restart and Stop, within Restart's height.
  // A right click elsewhere on the page does nothing.
  if (point.x() > restart.right() && point.x() < stop.left() && point.y() > restart.top() &&
      point.y() < restart.bottom()) {
    m_pMenu->popup(mapToGlobal(point));
  }
}

void CMonitorPage::OnDisplayTime() {
  // Once set, the flag is never cleared here. CaptureText then also writes each packet's time.
  m_bDisplayTime = 1;
  QHeaderView* header = m_listPackets->header();
  const int shownWidth = m_listPackets->width();
  int total = 0;
  for (int column = 0; column < 5; ++column) {
    m_listPackets->setColumnHidden(column, false);
    // 100 pixels each for the times, or what their titles need in this font.
    const int width = std::max(column >= 3 ? 100 : m_listPackets->columnWidth(column), header->sectionSizeHint(column));
    m_listPackets->setColumnWidth(column, width);
    total += width;
  }
  // The list grows to hold every column with room for its scroll bar: the Delta Time column
  // behind a horizontal scroll bar is as good as not shown.
  m_listPackets->setMinimumWidth(total + 2 * m_listPackets->frameWidth() +
                                 m_listPackets->verticalScrollBar()->sizeHint().width());
  // The sheet grows by what the list now lacks, as it does for a page larger than its template.
  const int lacking = m_listPackets->minimumWidth() - shownWidth;
  if (lacking > 0) window()->resize(window()->width() + lacking, window()->height());
}

void CMonitorPage::closeEvent(QCloseEvent* event) {
  OnClose();
  CZuPropertyPage::closeEvent(event);
}

void CMonitorPage::OnClose() {
  // Only a page whose timer runs sets its monitor to STOP. A paused monitor, or a running one
  // whose page never opened, keeps its state.
  if (m_nTimerId != 0) {
    KillTimer();
    if (m_pMonitor) m_pMonitor->m_nState = CVeltoMonitor::STOP;
  }
}

// ---- sheet ----

CMonitorSheet::CMonitorSheet(UINT captionId, QWidget* parent, int selectPage,
                             const std::vector<MonitorChannel>& channels, const int* monitorLimit)
    : CZuPropertySheet(captionId, parent, selectPage) {
  // The pages are added before the extra buttons.
  CreatePages(channels, monitorLimit);
  m_nButtonShift = 47;
  AddButtons();
  // A page that was never shown has no timer of its own; its running monitor is trimmed here.
  m_trimTimer = new QTimer(this);
  connect(m_trimTimer, &QTimer::timeout, this, [this] {
    for (CMonitorPage* page : m_pages)
      if (!page->HasWindow() && page->m_pMonitor && page->m_pMonitor->m_nState.load() == CVeltoMonitor::RUN)
        page->Trim();
  });
}

CMonitorSheet::~CMonitorSheet() {
  // g_bMonitoring is cleared and the page timers are stopped before the pages and their monitors
  // are deleted.
  OnDestroy();
  // Removing a page's tab would report a new current page to the base, which still lists the
  // pages being deleted here.
  TabControl()->blockSignals(true);
  for (CMonitorPage* page : m_pages) delete page;
  m_pages.clear();
}

void CMonitorSheet::CreatePages(const std::vector<MonitorChannel>& channels, const int* monitorLimit) {
  for (const MonitorChannel& c : channels) {
    // Every page reads the limit through the same pointer at each trim, so a changed value takes
    // effect without rebuilding the sheet.
    auto* page = new CMonitorPage(c.mac, c.channel, monitorLimit);
    m_pages.push_back(page);
    AddPage(page);
  }
}

void CMonitorSheet::AddButtons() {
  // OnButton treats indexes 0, 1 and 2 as these three buttons, in this order.
  AddButton(IDS_STOP_ALL_MONITOR);
  AddButton(IDS_ALL_MONITOR_CONTINUE);
  AddButton(IDS_ALL_MONITOR_PAUSE);
}

CMonitorPage* CMonitorSheet::MonitorPage(int index) const {
  // An out-of-range index gives null.
  return index >= 0 && index < MonitorPageCount() ? m_pages[static_cast<size_t>(index)] : nullptr;
}

void CMonitorSheet::OnInitDialog() {
  // OnCreate runs before the base's OnInitDialog, and m_bCreated makes any second call do nothing.
  OnCreate();
  CZuPropertySheet::OnInitDialog();
}

void CMonitorSheet::OnCreate() {
  if (m_bCreated) return;
  m_bCreated = true;
  m_trimTimer->start(kTimerMs);
  // g_bMonitoring is written while g_monitorMapLock is held at rank MonitorMap, the same lock
  // OnDestroy takes to clear it.
  RankedLock map(g_monitorMapLock, LockRank::MonitorMap);
  g_bMonitoring = 1;
}

void CMonitorSheet::OnDestroy() {
  if (!m_bCreated) return;
  m_bCreated = false;
  // The page windows go with the sheet's: their timers end, and nothing is recorded any more.
  m_trimTimer->stop();
  for (CMonitorPage* page : m_pages) page->OnClose();
  RankedLock map(g_monitorMapLock, LockRank::MonitorMap);
  g_bMonitoring = 0;
}

void CMonitorSheet::done(int result) {
  // Both done and the destructor call OnDestroy; m_bCreated lets only the first call act.
  OnDestroy();
  CZuPropertySheet::done(result);
}

void CMonitorSheet::OnButton(int index) {
  CZuPropertySheet::OnButton(index);
  for (CMonitorPage* page : m_pages) {
    CVeltoMonitor* m = page->m_pMonitor;
    if (!m) continue;
    // The state is read before any change, so Continue and Pause leave a stopped monitor stopped
    // and only Stop All acts on it.
    const bool stopped = m->m_nState.load() == CVeltoMonitor::STOP;
    if (index == 0) {
      // The state is set directly so pages without a window change too. A shown page also runs its
      // own handler to update its timer, list and buttons.
      m->m_nState = CVeltoMonitor::STOP;
      if (page->HasWindow()) {
        page->OnStopMonitor();
        page->UpdateCtrlState();
      }
    } else if (index == 1 && !stopped) {
      m->m_nState = CVeltoMonitor::RUN;
      if (page->HasWindow()) {
        page->OnRestartMonitor();
        page->UpdateCtrlState();
      }
    } else if (index == 2 && !stopped) {
      m->m_nState = CVeltoMonitor::PAUSE;
      if (page->HasWindow()) {
        page->OnPauseMonitor();
        page->UpdateCtrlState();
      }
    }
  }
  auto enable = [this](int i, bool on) {
    if (QPushButton* b = ExtraButton(i)) b->setEnabled(on);
  };
  // After Stop All no sheet button stays enabled. Continue All and Pause All each disable
  // themselves and enable the other.
  if (index == 0) {
    for (int i = 0; i < 3; ++i) enable(i, false);
  } else if (index == 1) {
    enable(1, false);
    enable(2, true);
  } else if (index == 2) {
    enable(2, false);
    enable(1, true);
  }
}
