// "Add the Velto which works as server": edits the server list, the devices in server mode that
// the manager connects to while transmitting, each "IP:port". OK replaces the list it was given
// (repeated entries left out, keys 1, 2, ... in row order) and has the caller save [Server] at
// once; Cancel changes nothing. Window thread; run with velto::ui::DoModal.
#pragma once

#include <QDialog>
#include <functional>
#include <map>
#include <string>

#include "WinTypes.h"

class CZuIPAddressCtrl;
class QLineEdit;
class QTreeWidget;

class CVeltoServerDlg : public QDialog {
  Q_OBJECT

 public:
  // servers: the application's list; save: writes it to config.ini's [Server].
  CVeltoServerDlg(std::map<int, std::string>& servers, std::function<void()> save, QWidget* parent = nullptr);

  void OnAdd();
  void OnRemove();
  void OnOK();
  // Adds "ip:port" under the key after the largest one unless the same text is there already.
  void AddServerEntry(const std::string& ip, UINT port);

  QTreeWidget* ServerList() const { return m_listServers; }
  CZuIPAddressCtrl* IpControl() const { return m_ctrlServerIp; }
  QLineEdit* PortEdit() const { return m_editPort; }

  DWORD m_nServerPort = 8000;

 private:
  std::map<int, std::string>& m_servers;
  std::function<void()> m_save;
  QTreeWidget* m_listServers;
  CZuIPAddressCtrl* m_ctrlServerIp;
  QLineEdit* m_editPort;
};
