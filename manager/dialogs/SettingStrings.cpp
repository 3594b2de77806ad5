/*
 * Resolves the setting sheets' string ids to text. The program's string table is asked first, and
 * only an id it lacks falls back to the local table below. The two data-exchange messages are
 * built here directly.
 */
#include "SettingStrings.h"

#include "StringTable.h"

namespace {

struct Text {
  UINT id;
  const char* text;
};

const Text kTexts[] = {
    {135, "Save Default"},
    {136, "Load Default"},
    {144, "Setting"},
    {147, "The length of lead packet must be a multiple of 2."},
    {148, "The length of end packet must be a multiple of 2."},
    {149, "Serial Port %u Parameters"},
    {151, "Batch Setting"},
    {170, "Save default to file successfully!"},
    {171, "Save default to file failed!"},
    {176, "Serial Port %d Status"},
};

}  // namespace

QString SettingString(UINT id) {
  // An id found in neither table yields an empty QString.
  if (velto::ui::HasString(id)) return velto::ui::LoadString(id);
  for (const Text& t : kTexts)
    if (t.id == id) return QString::fromUtf8(t.text);
  return {};
}

QString UnsignedNumberMessage() { return QStringLiteral("Please enter an unsigned integer."); }

QString RangeMessage(unsigned low, unsigned high) {
  return QStringLiteral("Please enter an integer between %1 and %2.").arg(low).arg(high);
}
