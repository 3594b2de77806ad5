/*
 * Edits a map of server entries, each an "IP:port" text, through a two-column list. The
 * constructor splits each map value at its first colon to make the rows, and OnAdd and OnRemove
 * change only the rows. OnOK rebuilds the caller's map from the rows through AddServerEntry and
 * then runs the save callback, so nothing reaches the map before OK.
 */
#include "VeltoServerDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "DataExchange.h"
#include "MessageBox.h"
#include "Resource.h"
#include "StringTable.h"
#include "ZuIPAddressCtrl.h"

CVeltoServerDlg::CVeltoServerDlg(std::map<int, std::string>& servers, std::function<void()> save, QWidget* parent)
    : QDialog(parent), m_servers(servers), m_save(std::move(save)) {
  setWindowTitle("Add the Velto which works as server");
  m_listServers = new QTreeWidget(this);
  m_listServers->setObjectName("1041");
  m_listServers->setRootIsDecorated(false);
  m_listServers->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_listServers->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_listServers->setHeaderLabels(velto::ui::LoadString(IDS_SERVER_COLUMNS).split(';'));
  m_listServers->setColumnWidth(0, 100);
  m_listServers->setColumnWidth(1, 80);
  m_listServers->setMinimumSize(210, 200);
  // A value that is empty or has no colon gets no row, so it is dropped from the map if OK is
  // pressed.
  for (const auto& [key, value] : m_servers) {
    const std::size_t colon = value.find(':');
    if (value.empty() || colon == std::string::npos) continue;
    m_listServers->addTopLevelItem(new QTreeWidgetItem(
        QStringList{QString::fromStdString(value.substr(0, colon)), QString::fromStdString(value.substr(colon + 1))}));
  }

  m_ctrlServerIp = new CZuIPAddressCtrl(this);
  m_ctrlServerIp->setObjectName("1017");
  // The port field starts at m_nServerPort, which is 8000.
  m_editPort = new QLineEdit(QString::number(m_nServerPort), this);
  m_editPort->setObjectName("1000");
  m_editPort->setAlignment(Qt::AlignRight);
  auto* add = new QPushButton("<<< Add      ", this);
  add->setObjectName("1004");
  auto* remove = new QPushButton(">>> Remove", this);
  remove->setObjectName("1005");
  connect(add, &QPushButton::clicked, this, &CVeltoServerDlg::OnAdd);
  connect(remove, &QPushButton::clicked, this, &CVeltoServerDlg::OnRemove);

  auto* fields = new QGridLayout;
  fields->addWidget(new QLabel("Velto IP:", this), 0, 0);
  fields->addWidget(m_ctrlServerIp, 0, 1);
  fields->addWidget(new QLabel("Port:", this), 1, 0);
  fields->addWidget(m_editPort, 1, 1);
  fields->addWidget(add, 2, 1);
  fields->addWidget(remove, 3, 1);
  fields->setRowStretch(4, 1);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("IDOK");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("IDCANCEL");
  // Enter in the fields adds nothing by surprise: OK only by its button.
  buttons->button(QDialogButtonBox::Ok)->setAutoDefault(false);
  connect(buttons, &QDialogButtonBox::accepted, this, &CVeltoServerDlg::OnOK);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* top = new QHBoxLayout;
  top->addWidget(m_listServers, 1);
  top->addLayout(fields);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top, 1);
  layout->addWidget(buttons);
}

void CVeltoServerDlg::OnAdd() {
  DWORD port = 0;
  // A port text that fails the unsigned exchange stops the add before the address is read.
  if (!DDX_TextUnsigned(m_editPort, port)) return;
  m_nServerPort = port;
  QString ip;
  // The control returns how many of its four fields hold a value; fewer than four means the
  // address is incomplete.
  if (m_ctrlServerIp->GetAddress(ip) < 4) {
    velto::ui::AfxMessageBox(IDS_IP_INCOMPLETE, MB_OK);
    return;
  }
  // The port is range-checked only after the address, so an incomplete address is reported first.
  if (m_nServerPort == 0 || m_nServerPort > 65535) {
    velto::ui::AfxMessageBox(IDS_PORT_RANGE, MB_OK);
    return;
  }
  // Rows are appended without looking for an equal row; repeats are dropped only when OK rebuilds
  // the map.
  m_listServers->addTopLevelItem(new QTreeWidgetItem(QStringList{ip, QString::asprintf("%d", m_nServerPort)}));
}

void CVeltoServerDlg::OnRemove() {
  const QList<QTreeWidgetItem*> selected = m_listServers->selectedItems();
  // Deleting a QTreeWidgetItem takes it out of its tree, so the list shrinks with no further call.
  for (QTreeWidgetItem* item : selected) delete item;
}

void CVeltoServerDlg::AddServerEntry(const std::string& ip, UINT port) {
  const std::string text = ip + ":" + std::to_string(port);
  for (const auto& [key, value] : m_servers)
    if (value == text) return;
  // Keys continue after the largest one. In the cleared map, three distinct rows get keys 1, 2 and
  // 3, and a repeated row takes no key.
  const int key = m_servers.empty() ? 1 : m_servers.rbegin()->first + 1;
  m_servers[key] = text;
}

void CVeltoServerDlg::OnOK() {
  // Clearing first makes the rows the whole new list, so rows removed from the view disappear from
  // the map.
  m_servers.clear();
  for (int i = 0; i < m_listServers->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = m_listServers->topLevelItem(i);
    AddServerEntry(row->text(0).toStdString(), row->text(1).toUInt());
  }
  if (m_save) m_save();
  accept();
}
