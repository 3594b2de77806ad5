// CHexEdit: a byte editor of the test tools: rows of an address column, the bytes in hex and the
// same bytes as characters. The send fields edit bytes in either the hex or the character column
// (overwrite, or insert after the Insert key; typing at the end appends); the receive fields are
// read-only displays. Window thread only.
#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>

class CHexEdit : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit CHexEdit(QWidget* parent = nullptr);

  void SetData(const QByteArray& data);
  void SetData(const unsigned char* data, int length);
  const QByteArray& GetData() const { return m_data; }
  int GetDataLength() const { return static_cast<int>(m_data.size()); }

  // Layout of a row: bytes per row, and which columns show (narrow addresses are four digits).
  void SetBytesPerRow(int count);
  void SetOptions(bool showAddress, bool showHex, bool showAscii, bool wideAddress);
  void SetAddressBase(int base) {
    m_nAddressBase = base;
    viewport()->update();
  }
  void SetReadOnly(bool readOnly) {
    m_bReadOnly = readOnly;
    viewport()->update();
  }
  bool IsReadOnly() const { return m_bReadOnly; }
  void ScrollToBottom();

  // The caret as a byte index (0..length) and whether it sits in the character column.
  int CaretIndex() const { return m_nCaret; }
  void SetCaret(int index, bool inAscii = false);

  // Text of one shown row, as painted ("0000  68 65 6C 6C 6F  hello"); for tests and screenshots.
  QString RowText(int row) const;
  int RowCount() const;

 signals:
  void dataChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  QSize sizeHint() const override;

 private:
  int CharWidth() const;
  int LineHeight() const;
  int AddressChars() const;
  int HexColumn() const;    // first character column of the hex bytes
  int AsciiColumn() const;  // first character column of the characters
  void UpdateScrollBars();
  void EnsureCaretVisible();
  void PutByte(unsigned char value, bool wholeByte);
  void Changed();

  QByteArray m_data;
  int m_nBytesPerRow = 16;
  bool m_bShowAddress = true;
  bool m_bShowHex = true;
  bool m_bShowAscii = true;
  bool m_bWideAddress = false;
  int m_nAddressBase = 0;
  bool m_bReadOnly = false;
  bool m_bInsert = false;
  int m_nCaret = 0;
  bool m_bLowNibble = false;  // the next hex digit goes into the low half of the caret's byte
  bool m_bCaretInAscii = false;
};
