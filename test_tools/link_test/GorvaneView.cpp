#include "GorvaneView.h"

#include <QHeaderView>
#include <arpa/inet.h>

#include "LinkDataView.h"
#include "MainFrame.h"
#include "Ombrelis.h"
#include "Resource.h"
#include "StringTable.h"
#include "TessikView.h"
#include "UdpView.h"
#include "VeltoView.h"

int g_nAutoSendConnect = 0;
int g_nLastSelectedConnect = 0;

namespace {
constexpr int kColumns = 5;
}

CGorvaneView::CGorvaneView(QWidget* parent) : QTableWidget(parent) { setObjectName(QStringLiteral("CGorvaneView")); }

void CGorvaneView::OnInitialUpdate() {
  setColumnCount(kColumns);
  QStringList headers;
  for (int i = 0; i < kColumns; ++i) headers << velto::ui::LoadString(IDS_COLUMN_ID + i);
  setHorizontalHeaderLabels(headers);
  for (int i = 0; i < kColumns; ++i) setColumnWidth(i, 150);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  verticalHeader()->hide();
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(false);
  setWordWrap(false);
  // Rows as tall as their text: the list shares the window with a lower view and the log pane.
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
  setMinimumHeight(HeightForRows(2));
  connect(this, &QTableWidget::itemSelectionChanged, this, &CGorvaneView::OnItemChanged);
}

int CGorvaneView::HeightForRows(int rows) const {
  return horizontalHeader()->sizeHint().height() + rows * verticalHeader()->defaultSectionSize() + 2 * frameWidth();
}

QItemSelectionModel::SelectionFlags CGorvaneView::selectionCommand(const QModelIndex& index,
                                                                   const QEvent* event) const {
  if (OnItemChanging()) return QItemSelectionModel::NoUpdate;
  return QTableWidget::selectionCommand(index, event);
}

void CGorvaneView::SelectRow(int row) {
  if (OnItemChanging() || row < 0 || row >= rowCount()) return;
  selectRow(row);
}

int CGorvaneView::GetSelectedConnect() const {
  if (rowCount() == 0) return 0;
  for (int row = 0; row < rowCount(); ++row) {
    QTableWidgetItem* cell = item(row, 0);
    if (cell && cell->isSelected()) return cell->text().toInt();
  }
  return 0;
}

int CGorvaneView::AddConnect(int id) {
  BYTE mac[6] = {};
  QString macText;
  if (GetMAC(id, mac, 6) != 0)
    macText = QString::asprintf("%02X.%02X.%02X.%02X.%02X.%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  in_addr address{};
  address.s_addr = htonl(static_cast<uint32_t>(GetPeerIP(id)));
  char ipText[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, ipText, sizeof ipText);
  const WORD model = static_cast<WORD>(GetModel(id) & 0xFFFF);
  const QString cells[kColumns] = {QString::number(static_cast<unsigned>(id)), macText, QString::fromLatin1(ipText),
                                   QString::number(GetPeerPort(id) & 0xFFFF),
                                   model != 0 ? GetModelName(model) : QString()};
  const int row = rowCount();
  // The new row must not be taken for a selection change while it is being filled.
  const bool blocked = blockSignals(true);
  insertRow(row);
  for (int column = 0; column < kColumns; ++column) setItem(row, column, new QTableWidgetItem(cells[column]));
  blockSignals(blocked);
  return 1;
}

void CGorvaneView::RemoveConnect(int id) {
  CMainFrame* frame = GetMainFrame();
  if (g_nAutoSendConnect != 0 && g_nAutoSendConnect == id && frame) {
    if (frame->m_nDataView == 1 && frame->m_pVeltoView)
      frame->m_pVeltoView->StopAutoSend();
    else if (frame->m_nDataView == 2 && frame->m_pTessikView)
      frame->m_pTessikView->StopAutoSend();
  }
  for (int row = 0; row < rowCount(); ++row) {
    QTableWidgetItem* cell = item(row, 0);
    if (cell && cell->text().toInt() == id) {
      // A deleted row leaves no row selected; Qt would move the selection to a neighbour and
      // with it switch the lower view behind the user's back.
      const bool wasShown = cell->isSelected();
      if (wasShown) {
        const bool blocked = blockSignals(true);
        selectionModel()->clear();
        blockSignals(blocked);
      }
      removeRow(row);
      // The lamps of a departed device would show values nobody reports any more.
      if (wasShown && frame && frame->m_nDataView == 2 && frame->m_pTessikView) frame->m_pTessikView->ReadAllLines();
      break;
    }
  }
}

void CGorvaneView::OnItemChanged() {
  const int sel = GetSelectedConnect();
  if (sel == 0 || sel == g_nLastSelectedConnect) return;
  CMainFrame* frame = GetMainFrame();
  if (!frame) return;
  if (CLinkDataView* view = frame->ShownDataView())
    view->ResetCounters();
  else if (frame->m_nDataView == 3 && frame->m_pUdpView)
    frame->m_pUdpView->OnClearCount();
  g_nLastSelectedConnect = sel;
  // While the type is UDP the lower row keeps the UDP view; the link's view comes back with the
  // next selection after leaving UDP.
  if (frame->m_bUdpMode) return;
  if ((GetModel(sel) & 0xFFFF) == kSwitchModel)
    frame->ShowTessikView();
  else
    frame->ShowVeltoView();
  if (frame->m_nDataView == 2 && frame->m_pTessikView) frame->m_pTessikView->OnActivateView(true);
}
