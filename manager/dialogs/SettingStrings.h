// The string ids of the setting and status sheets, and their texts. The program's string table
// answers first; a text it does not hold yet comes from here, so the sheets read the same
// whether or not the table was extended. Window thread.
#pragma once

#include <QString>

#include "WinTypes.h"

namespace setting_ids {
constexpr UINT IDS_SAVE_DEFAULT = 135;         // "Save Default"
constexpr UINT IDS_LOAD_DEFAULT = 136;         // "Load Default"
constexpr UINT IDS_SETTING = 144;              // "Setting"
constexpr UINT IDS_LEAD_PACKET_ODD = 147;      // "The length of lead packet must be a multiple of 2."
constexpr UINT IDS_END_PACKET_ODD = 148;       // "The length of end packet must be a multiple of 2."
constexpr UINT IDS_COM_PAGE_TITLE = 149;       // "Serial Port %u Parameters"
constexpr UINT IDS_BATCH_SETTING = 151;        // "Batch Setting"
constexpr UINT IDS_SAVE_DEFAULT_OK = 170;      // "Save default to file successfully!"
constexpr UINT IDS_SAVE_DEFAULT_FAILED = 171;  // "Save default to file failed!"
constexpr UINT IDS_COM_STATUS_TITLE = 176;     // "Serial Port %d Status"

// Sheet buttons and timers.
constexpr UINT ID_SHEET_BUTTON_FIRST = 100;  // extra sheet buttons 100..104
constexpr UINT ID_HOST_IP_FIRST = 32814;     // "Get Host IP" menu items 32814..32823
constexpr UINT ID_STATUS_TIMER = 30101;
}  // namespace setting_ids

// The text of a string id: the program's table when it holds the id, else the sheets' own.
QString SettingString(UINT id);

// The class library's data-exchange messages.
QString UnsignedNumberMessage();
QString RangeMessage(unsigned low, unsigned high);
