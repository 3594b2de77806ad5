// "Manual add Velto": the last three bytes of a device's MAC address (the first three are fixed,
// "02.7B.D3") and its model. DoModal gives IDOK only for a complete MAC and a model the catalogue
// knows; the caller then adds one row per channel of m_strMac (upper-case) and m_nPortCount.
// Window thread.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>

class QComboBox;
class QLineEdit;

// The model catalogue of the Setting library, as the dialog asks it.
struct ModelCatalogue {
  // GetAllModelID: ids into the buffer, their number back.
  std::function<int(uint16_t* ids, int capacity)> allModelIds;
  // GetModelString: nonzero when the name was written.
  std::function<int(int id, char* text, int length)> modelString;
  // GetVeltoModelInfo: false for an unknown id; the model's port count otherwise.
  std::function<bool(int id, int& portCount)> portCount;
};

class CManualAddVeltoDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CManualAddVeltoDlg(ModelCatalogue catalogue, QWidget* parent = nullptr);

  // Runs the dialog (velto::ui::DoModal); IDCANCEL unless the MAC and the model are usable.
  int DoModal();
  void OnOK();

  QLineEdit* MacEdit() const { return m_editMac; }
  QComboBox* ModelCombo() const { return m_comboModel; }

  std::string m_strMac;
  int m_nModel = 0;
  int m_nPortCount = 0;

 private:
  void OnInitDialog();

  ModelCatalogue m_catalogue;
  QLineEdit* m_editMac;
  QComboBox* m_comboModel;
};
