/*
 * A scrollable hex and text view of a byte array that can also edit it. Layout is counted in cells
 * of a fixed-width font: AddressChars, HexColumn and AsciiColumn give where each part starts.
 * Painting, clicks, scroll ranges and the size hint all place things from these, after a 4-pixel
 * left margin. The vertical scroll bar counts rows and the horizontal one pixels. Edits end in
 * Changed, which refreshes the scroll bars, keeps the caret in view, repaints and emits
 * dataChanged.
 */
#include "HexEdit.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

namespace {

// Returns -1 for anything that is not a hex digit, which lets keyPressEvent pass the key on.
int HexValue(QChar c) {
  const char ch = c.toLatin1();
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

char Printable(unsigned char b) { return b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.'; }

}  // namespace

CHexEdit::CHexEdit(QWidget* parent) : QAbstractScrollArea(parent) {
  setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  setFocusPolicy(Qt::StrongFocus);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  setMinimumHeight(fontMetrics().height() * 3 + 8);
}

void CHexEdit::SetData(const QByteArray& data) {
  m_data = data;
  // The caret is pulled back into the new data, and the next hex digit starts a fresh byte.
  m_nCaret = std::min(m_nCaret, static_cast<int>(m_data.size()));
  m_bLowNibble = false;
  UpdateScrollBars();
  viewport()->update();
}

void CHexEdit::SetData(const unsigned char* data, int length) {
  SetData(length > 0 && data ? QByteArray(reinterpret_cast<const char*>(data), length) : QByteArray());
}

void CHexEdit::SetBytesPerRow(int count) {
  // At least one byte per row, which every division by m_nBytesPerRow relies on.
  m_nBytesPerRow = std::max(1, count);
  UpdateScrollBars();
  viewport()->update();
}

void CHexEdit::SetOptions(bool showAddress, bool showHex, bool showAscii, bool wideAddress) {
  m_bShowAddress = showAddress;
  m_bShowHex = showHex;
  m_bShowAscii = showAscii;
  m_bWideAddress = wideAddress;
  UpdateScrollBars();
  viewport()->update();
}

void CHexEdit::ScrollToBottom() {
  UpdateScrollBars();
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void CHexEdit::SetCaret(int index, bool inAscii) {
  m_nCaret = std::clamp(index, 0, static_cast<int>(m_data.size()));
  m_bCaretInAscii = inAscii;
  m_bLowNibble = false;
  EnsureCaretVisible();
  viewport()->update();
}

int CHexEdit::RowCount() const {
  // An editable field keeps a row for the caret after the last full row.
  // An empty display shows nothing at all, not even an address.
  const int n = static_cast<int>(m_data.size()) + (m_bReadOnly ? 0 : 1);
  // Example: 32 bytes at 16 per row give 2 rows when read-only and 3 when editable, the last
  // holding only the caret.
  return (n + m_nBytesPerRow - 1) / m_nBytesPerRow;
}

int CHexEdit::CharWidth() const { return std::max(1, fontMetrics().horizontalAdvance(QLatin1Char('0'))); }
int CHexEdit::LineHeight() const { return fontMetrics().height(); }
// Four or eight address digits plus two blanks. Each byte takes three cells in the hex part, with
// one more blank after it. Example: short addresses and 16 bytes put hex at cell 6 and text at 6 +
// 49 = 55.
int CHexEdit::AddressChars() const { return m_bShowAddress ? (m_bWideAddress ? 8 : 4) + 2 : 0; }
int CHexEdit::HexColumn() const { return AddressChars(); }
int CHexEdit::AsciiColumn() const { return HexColumn() + (m_bShowHex ? m_nBytesPerRow * 3 + 1 : 0); }

QString CHexEdit::RowText(int row) const {
  QString line;
  const int first = row * m_nBytesPerRow;
  if (m_bShowAddress)
    line += QStringLiteral("%1  ").arg(m_nAddressBase + first, m_bWideAddress ? 8 : 4, 16, QLatin1Char('0')).toUpper();
  const int count = std::clamp(static_cast<int>(m_data.size()) - first, 0, m_nBytesPerRow);
  if (m_bShowHex) {
    // Missing bytes of a short last row are padded so the text column lines up; trailing blanks
    // are cut below.
    for (int i = 0; i < m_nBytesPerRow; ++i)
      line += i < count ? QStringLiteral("%1 ")
                              .arg(static_cast<unsigned char>(m_data[first + i]), 2, 16, QLatin1Char('0'))
                              .toUpper()
                        : QStringLiteral("   ");
    line += QLatin1Char(' ');
  }
  if (m_bShowAscii)
    for (int i = 0; i < count; ++i) line += QLatin1Char(Printable(static_cast<unsigned char>(m_data[first + i])));
  while (line.endsWith(QLatin1Char(' '))) line.chop(1);
  return line;
}

void CHexEdit::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  const int cw = CharWidth(), lh = LineHeight();
  const int x0 = 4 - horizontalScrollBar()->value();
  const int firstRow = verticalScrollBar()->value();
  // Two extra rows cover a partly visible last row; the loop also stops at RowCount.
  const int visibleRows = viewport()->height() / lh + 2;
  const int ascent = fontMetrics().ascent();
  for (int r = 0; r < visibleRows && firstRow + r < RowCount(); ++r) {
    const int row = firstRow + r;
    const int y = r * lh;
    const int first = row * m_nBytesPerRow;
    const int count = std::clamp(static_cast<int>(m_data.size()) - first, 0, m_nBytesPerRow);
    if (m_bShowAddress) {
      p.setPen(palette().color(QPalette::Disabled, QPalette::Text));
      p.drawText(
          x0, y + ascent,
          QStringLiteral("%1").arg(m_nAddressBase + first, m_bWideAddress ? 8 : 4, 16, QLatin1Char('0')).toUpper());
    }
    p.setPen(palette().color(QPalette::Text));
    for (int i = 0; i < count; ++i) {
      const unsigned char b = static_cast<unsigned char>(m_data[first + i]);
      if (m_bShowHex)
        p.drawText(x0 + (HexColumn() + i * 3) * cw, y + ascent,
                   QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper());
      if (m_bShowAscii) p.drawText(x0 + (AsciiColumn() + i) * cw, y + ascent, QString(QLatin1Char(Printable(b))));
    }
  }
  // The caret is drawn only while editable and focused; focusInEvent and focusOutEvent repaint so
  // it appears and goes.
  if (!m_bReadOnly && hasFocus()) {
    const int row = m_nCaret / m_nBytesPerRow - firstRow;
    const int col = m_nCaret % m_nBytesPerRow;
    const int cx =
        m_bCaretInAscii || !m_bShowHex ? AsciiColumn() + col : HexColumn() + col * 3 + (m_bLowNibble ? 1 : 0);
    // Insert mode shows an opaque bar two pixels wide, overwrite mode a translucent block one cell
    // wide. The low-nibble flag shifts it one cell onto the second hex digit.
    p.fillRect(x0 + cx * cw, row * lh, m_bInsert ? 2 : cw, lh, QColor(0, 0, 0, m_bInsert ? 255 : 70));
  }
}

void CHexEdit::PutByte(unsigned char value, bool wholeByte) {
  // A new byte is inserted at the end of the data, and in insert mode unless the high nibble was
  // just typed. Example in insert mode: 'A' inserts 0xA0 and sets the low-nibble flag. '5' then
  // takes the last branch, making it 0xA5, and moves the caret on.
  if (m_nCaret >= m_data.size() || (m_bInsert && (wholeByte || !m_bLowNibble))) {
    m_data.insert(m_nCaret, static_cast<char>(wholeByte ? value : value << 4));
  } else if (wholeByte) {
    m_data[m_nCaret] = static_cast<char>(value);
  } else {
    const unsigned char old = static_cast<unsigned char>(m_data[m_nCaret]);
    // Overwriting 0x12 with 'F' gives 0xF2; a following '3' gives 0xF3.
    m_data[m_nCaret] = static_cast<char>(m_bLowNibble ? (old & 0xF0) | value : (old & 0x0F) | (value << 4));
  }
  if (wholeByte || m_bLowNibble) {
    ++m_nCaret;
    m_bLowNibble = false;
  } else {
    m_bLowNibble = true;
  }
  Changed();
}

void CHexEdit::Changed() {
  UpdateScrollBars();
  EnsureCaretVisible();
  viewport()->update();
  emit dataChanged();
}

void CHexEdit::keyPressEvent(QKeyEvent* event) {
  const int size = static_cast<int>(m_data.size());
  switch (event->key()) {
    // Navigation works read-only too. SetCaret clamps, so Left at 0 stays put and Up on the first
    // row goes to 0.
    case Qt::Key_Left: SetCaret(m_nCaret - 1, m_bCaretInAscii); return;
    case Qt::Key_Right: SetCaret(m_nCaret + 1, m_bCaretInAscii); return;
    case Qt::Key_Up: SetCaret(m_nCaret - m_nBytesPerRow, m_bCaretInAscii); return;
    case Qt::Key_Down: SetCaret(std::min(size, m_nCaret + m_nBytesPerRow), m_bCaretInAscii); return;
    case Qt::Key_Home: SetCaret(m_nCaret - m_nCaret % m_nBytesPerRow, m_bCaretInAscii); return;
    case Qt::Key_End:
      // Example: at 16 per row, caret 18 goes to 31, or to the data size if that is smaller.
      SetCaret(std::min(size, m_nCaret - m_nCaret % m_nBytesPerRow + m_nBytesPerRow - 1), m_bCaretInAscii);
      return;
    case Qt::Key_Tab:
      // Tab switches columns only when both are shown; otherwise the key goes to the base class.
      if (m_bShowHex && m_bShowAscii) {
        SetCaret(m_nCaret, !m_bCaretInAscii);
        return;
      }
      break;
    case Qt::Key_Insert:
      m_bInsert = !m_bInsert;
      viewport()->update();
      return;
    default: break;
  }
  // Everything below edits the data, so a read-only view passes the key on.
  if (m_bReadOnly) {
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  if (event->key() == Qt::Key_Backspace) {
    if (m_nCaret > 0) {
      m_data.remove(m_nCaret - 1, 1);
      --m_nCaret;
      m_bLowNibble = false;
      Changed();
    }
    return;
  }
  if (event->key() == Qt::Key_Delete) {
    if (m_nCaret < size) {
      m_data.remove(m_nCaret, 1);
      m_bLowNibble = false;
      Changed();
    }
    return;
  }
  const QString text = event->text();
  if (text.size() == 1 && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
    if (m_bCaretInAscii || !m_bShowHex) {
      const char ch = text[0].toLatin1();
      if (ch >= 0x20 && ch < 0x7F) {
        m_bLowNibble = false;
        PutByte(static_cast<unsigned char>(ch), true);
        return;
      }
    } else if (const int v = HexValue(text[0]); v >= 0) {
      PutByte(static_cast<unsigned char>(v), false);
      return;
    }
  }
  QAbstractScrollArea::keyPressEvent(event);
}

void CHexEdit::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  const int cw = CharWidth();
  // The same 4-pixel margin and scroll offsets as paintEvent turn the click into a cell and a row.
  const int col = (event->position().toPoint().x() - 4 + horizontalScrollBar()->value()) / cw;
  const int row = event->position().toPoint().y() / LineHeight() + verticalScrollBar()->value();
  int index = -1;
  bool ascii = false;
  if (m_bShowAscii && col >= AsciiColumn()) {
    // Clicks past a row's end snap to its last byte; a click in the address area sets no caret.
    index = std::min(col - AsciiColumn(), m_nBytesPerRow - 1);
    ascii = true;
  } else if (m_bShowHex && col >= HexColumn()) {
    index = std::min((col - HexColumn()) / 3, m_nBytesPerRow - 1);
  }
  // The index is capped at the data size, the editable end position.
  if (index >= 0) SetCaret(std::min(static_cast<int>(m_data.size()), row * m_nBytesPerRow + index), ascii);
}

void CHexEdit::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBars();
}

void CHexEdit::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  viewport()->update();
}

void CHexEdit::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  viewport()->update();
}

QSize CHexEdit::sizeHint() const {
  return {(AsciiColumn() + (m_bShowAscii ? m_nBytesPerRow : 0) + 2) * CharWidth() + 30, LineHeight() * 5};
}

void CHexEdit::UpdateScrollBars() {
  const int lh = LineHeight();
  const int visible = std::max(1, viewport()->height() / lh);
  verticalScrollBar()->setRange(0, std::max(0, RowCount() - visible));
  verticalScrollBar()->setPageStep(visible);
  // Text width in cells plus one, then 8 pixels for the margins.
  const int width = (AsciiColumn() + (m_bShowAscii ? m_nBytesPerRow : 0) + 1) * CharWidth() + 8;
  horizontalScrollBar()->setRange(0, std::max(0, width - viewport()->width()));
  horizontalScrollBar()->setPageStep(viewport()->width());
}

void CHexEdit::EnsureCaretVisible() {
  const int row = m_nCaret / m_nBytesPerRow;
  const int visible = std::max(1, viewport()->height() / LineHeight());
  QScrollBar* bar = verticalScrollBar();
  // Scrolls only as far as needed: up so the caret row is first, or down so it is last.
  if (row < bar->value())
    bar->setValue(row);
  else if (row >= bar->value() + visible)
    bar->setValue(row - visible + 1);
}
