// The advanced serial settings of one channel, opened by a serial-channel page: the packing
// interval and the largest frame (dialog A), and for models with lead and end packet bytes also
// those bytes as hexadecimal text (dialog B). Both edit the page's serial record in its sheet
// directly and store nothing when a check fails. Window thread; run with velto::ui::DoModal.
#pragma once

#include <QDialog>
#include <cstdint>

#include "VeltoRecords.h"

class QLineEdit;
class QVBoxLayout;
class CSettingComPage;

class CSettingComAdvancedADlg : public QDialog {
  Q_OBJECT

 public:
  explicit CSettingComAdvancedADlg(CSettingComPage* page);

  virtual bool OnInitDialog();
  virtual void OnOK();

  QLineEdit* IntervalEdit() const { return m_editInterval; }
  QLineEdit* FrameEdit() const { return m_editFrame; }

  uint32_t m_nInterval = 0;
  uint32_t m_nFrame = 0;

 protected:
  // The serial record of the owning page's channel; null when the page or its sheet is missing.
  VeltoComSetting* Record() const;
  // Interval and frame from the edits with their ranges; false after the range message.
  bool ExchangeNumbers();
  void showEvent(QShowEvent* event) override;

  CSettingComPage* m_pPage;
  QVBoxLayout* m_layout = nullptr;
  QLineEdit* m_editInterval = nullptr;
  QLineEdit* m_editFrame = nullptr;

 private:
  bool m_bInitDone = false;
};

class CSettingComAdvancedBDlg : public CSettingComAdvancedADlg {
  Q_OBJECT

 public:
  explicit CSettingComAdvancedBDlg(CSettingComPage* page);

  bool OnInitDialog() override;
  void OnOK() override;

  QLineEdit* LeadEdit() const { return m_editLead; }
  QLineEdit* EndEdit() const { return m_editEnd; }

  uint8_t m_leadBytes[4] = {};
  uint8_t m_endBytes[4] = {};
  uint32_t m_nLeadCount = 0;
  uint32_t m_nEndCount = 0;

  // The hexadecimal text of a packet edit as bytes: white space dropped, then every pair of
  // digits one byte, at most four. False for an odd number of digits, a character that is not a
  // hexadecimal digit, or more than four bytes.
  static bool ParsePacketText(const QString& text, uint8_t (&bytes)[4], uint32_t& count);

 private:
  QLineEdit* m_editLead = nullptr;
  QLineEdit* m_editEnd = nullptr;
};
