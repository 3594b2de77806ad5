// CPortRecord: one row of the device list (one device channel) with its thirteen cells. The cells
// keep typed values that the rest of the program reads back; they also decide how their column
// sorts. Window thread, except SetSending, which reader threads call (an atomic store of two
// integers; the view's lock keeps the row alive while they do).
#pragma once

#include <QString>
#include <atomic>
#include <memory>
#include <vector>

#include "SocketAddress.h"
#include "WinTypes.h"

class CPortRecord;

// Counts changes of what the cells show (any thread). A periodic repaint that finds the count
// where it left it has nothing new to show.
void NoteShownChange();
unsigned ShownChanges();

// Icons of the report's image list.
enum ReportIcon : int {
  ICON_NONE = -1,
  ICON_LAMP_IDLE = 0,     // dark green lamp
  ICON_LAMP_ACTIVE = 1,   // bright green lamp
  ICON_LAMP_OFFLINE = 2,  // red lamp: the row is not connected
  ICON_CONNECTED = 3,     // green tick
  ICON_DISCONNECTED = 4,  // red cross
};

// Column indexes; a row's item index equals its column index.
enum ReportColumn : int {
  COLUMN_CONNECT,
  COLUMN_SEND,
  COLUMN_RECEIVE,
  COLUMN_CONFIGURABLE,
  COLUMN_MAC,
  COLUMN_IP,
  COLUMN_PORT,
  COLUMN_DEVICE_COM,
  COLUMN_VIRTUAL_COM,
  COLUMN_LINK_ID,
  COLUMN_MODEL,
  COLUMN_NAME,
  COLUMN_MONITOR,
  COLUMN_COUNT
};

// A cell. Caption, icon and check box are what the list shows.
class CReportRecordItem {
 public:
  virtual ~CReportRecordItem() = default;
  virtual QString GetCaption() const { return m_strCaption; }
  virtual int GetIconIndex() const { return m_nIcon; }
  // <0, 0, >0 as this cell sorts before, with, after the other cell of the same column.
  virtual int Compare(const CReportRecordItem& other) const;
  virtual void OnClick() {}

  bool HasCheckbox() const { return m_bHasCheckbox; }
  bool IsChecked() const { return m_bChecked; }
  bool IsFocusable() const { return m_bFocusable; }
  CPortRecord* GetRecord() const { return m_pRecord; }

 protected:
  friend class CPortRecord;
  QString m_strCaption;
  int m_nIcon = ICON_NONE;
  bool m_bHasCheckbox = false;
  bool m_bChecked = false;
  bool m_bFocusable = false;  // only the Virtual COM cell takes the focus and in-place editing
  CPortRecord* m_pRecord = nullptr;
};

// Connect (icon) and Configurable (check box).
class CStateItem : public CReportRecordItem {
 public:
  explicit CStateItem(bool checkbox);
  void SetValue(int value);
  int GetValue() const { return m_nValue.load(std::memory_order_relaxed); }
  int Compare(const CReportRecordItem& other) const override;

 private:
  // Read by reader threads when they work out a Send mark's icon.
  std::atomic<int> m_nValue{0};
};

// Send and Receive: written by reader threads while the window thread paints, hence atomics.
class CMarkItem : public CReportRecordItem {
 public:
  CMarkItem() { m_nIconAtomic = ICON_LAMP_OFFLINE; }
  void Set(int value, int icon) {
    // Marks are set for every block and cleared every second: only a change is news.
    if (m_nValue.load(std::memory_order_relaxed) == value && m_nIconAtomic.load(std::memory_order_relaxed) == icon)
      return;
    m_nValue.store(value, std::memory_order_relaxed);
    m_nIconAtomic.store(icon, std::memory_order_relaxed);
    NoteShownChange();
  }
  int GetValue() const { return m_nValue.load(std::memory_order_relaxed); }
  int GetIconIndex() const override { return m_nIconAtomic.load(std::memory_order_relaxed); }

 private:
  std::atomic<int> m_nValue{0};
  std::atomic<int> m_nIconAtomic;
};

// MAC and Name.
class CTextValueItem : public CReportRecordItem {
 public:
  explicit CTextValueItem(const QString& text = {}) { SetValue(text); }
  void SetValue(const QString& text) {
    if (text == m_strCaption) return;
    m_strCaption = text;
    NoteShownChange();
  }
  QString GetValue() const { return m_strCaption; }
};

// IP: the parsed address and the text exactly as it was given.
class CAddressItem : public CReportRecordItem {
 public:
  void SetAddress(const QString& text);
  const CSocketAddress& GetAddress() const { return m_address; }

 private:
  CSocketAddress m_address;
};

// Port (shown unsigned) and ConnectID (shown signed); sorted as numbers.
class CNumberItem : public CReportRecordItem {
 public:
  explicit CNumberItem(bool isSigned) : m_bSigned(isSigned) { SetValue(0); }
  void SetValue(int value);
  int GetValue() const { return m_nValue; }
  double GetNumber() const { return m_dValue; }
  int Compare(const CReportRecordItem& other) const override;

 private:
  bool m_bSigned;
  int m_nValue = 0;
  double m_dValue = 0;
};

// Velto COM ("COM%d") and Model (the model name).
class CIntTextItem : public CReportRecordItem {
 public:
  void SetComNumber(int n);
  void SetModelId(int model);
  int GetValue() const { return m_nValue; }

 private:
  int m_nValue = 0;
};

// Virtual COM: the one editable cell. Its choices are the usable COM numbers.
class CVirtualComItem : public CReportRecordItem {
 public:
  CVirtualComItem() { m_bFocusable = true; }
  void SetValue(int n);
  int GetValue() const { return m_nValue; }
  // The choices of the column ("COMn", n), shared by all rows; filled from the driver.
  static std::vector<std::pair<QString, int>>& Choices();
  static void FillChoices();
  // What a text typed into the cell asks for: a number among the choices, written as a number or
  // as COMn in any letter case with blanks around it, is that choice; an empty text is 0 (no
  // port); anything else is refused, with why and what to type.
  struct Typed {
    int number = 0;
    QString refusal;  // empty when the text is taken
  };
  static Typed ReadTyped(const QString& text);
  // An edited text was committed: taken as ReadTyped reads it and stored, or refused with nothing
  // changed. What the status bar says of it: the refusal with the number the row keeps, or, for a
  // number that changed, what the change does (empty when nothing changed).
  struct Committed {
    bool refused = false;
    QString text;
    // For a number the row no longer has: a line for the log pane, where the port stays.
    QString log;
  };
  Committed OnValueChanged(const QString& text);

 private:
  int m_nValue = 0;
};

// Monitor: a click toggles it.
class CMonitorCheckItem : public CReportRecordItem {
 public:
  CMonitorCheckItem() { m_bHasCheckbox = true; }
  void OnClick() override;
  void SetValue(int value) {
    m_nValue = value ? 1 : 0;
    m_bChecked = m_nValue == 1;
    NoteShownChange();
  }
  int GetValue() const { return m_nValue; }

 private:
  int m_nValue = 0;
};

class CPortRecord {
 public:
  CPortRecord(const QString& mac, unsigned channel);
  ~CPortRecord();
  CPortRecord(const CPortRecord&) = delete;
  CPortRecord& operator=(const CPortRecord&) = delete;

  CReportRecordItem* GetItem(int index) const;
  int GetItemCount() const { return static_cast<int>(m_items.size()); }

  void SetConnected(unsigned connected);
  BOOL IsConnected() const;
  void SetSending(int value);  // any thread
  void SetReceiving(int value);
  int IsSending() const;
  int IsReceiving() const;
  void SetConfigurable(int value);
  BOOL IsConfigurable() const;
  QString GetMac() const;
  void SetPeerAddress(const QString& text);
  QString GetPeerAddress() const;
  void SetPeerPort(int port);
  int GetPeerPort() const;
  unsigned GetDeviceCom() const;
  void SetVirtualCom(int n);
  int GetVirtualCom() const;
  void SetLinkId(int id);
  int GetLinkId() const;
  void SetModel(int model);
  int GetModel() const;
  void SetName(const QString& name);
  QString GetName() const;
  BOOL IsMonitored() const;
  void SetMonitored(int value);
  // "%s+%u" of MAC and channel.
  QString GetPortKey() const;

 private:
  int MarkIcon(int value) const;

  std::vector<std::unique_ptr<CReportRecordItem>> m_items;
  CStateItem* m_pConnect = nullptr;
  CMarkItem* m_pSend = nullptr;
  CMarkItem* m_pReceive = nullptr;
  CStateItem* m_pConfigurable = nullptr;
  CTextValueItem* m_pMac = nullptr;
  CAddressItem* m_pAddress = nullptr;
  CNumberItem* m_pPort = nullptr;
  CIntTextItem* m_pDeviceCom = nullptr;
  CVirtualComItem* m_pVirtualCom = nullptr;
  CNumberItem* m_pLinkId = nullptr;
  CIntTextItem* m_pModel = nullptr;
  CTextValueItem* m_pName = nullptr;
  CMonitorCheckItem* m_pMonitor = nullptr;
};
