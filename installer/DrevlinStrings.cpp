// The Drevlin string table. Texts are the program's own, letter for letter (typos included: users
// know them this way).
#include "Resource.h"
#include "StringTable.h"

namespace {

// Pairs each string id of Resource.h with its text; AFX_IDS_APP_TITLE reuses kDrevlinTitle, the
// same caption the dialog sets as its window title.
const velto::ui::StringEntry kDrevlinStrings[] = {
    {IDS_ABOUTBOX, "&About ..."},
    {IDS_INSTALL_OK, "Virtual serial port driver install successfully."},
    {IDS_INSTALL_OK_REBOOT, "Virtual serial port driver install successfully. But you need reboot, reboot now?"},
    {IDS_INSTALL_FAILED, "Virtual serial port driver install failed."},
    {IDS_INSTALL_PRESENT, "Virtual serial port driver has installed."},
    {IDS_INSTALL_NO_DRIVER, "There is no driver for this OS."},
    {IDS_UNINSTALL_OK_REBOOT, "Uninstall virtual serial port driver successfully.But you need reboot, reboot now?"},
    {IDS_UNINSTALL_FAILED, "Uninstall virtual serial port driver failed."},
    {IDS_REMOVE_ALL_OK, "Remove all virtual serial port successfully."},
    {IDS_REMOVE_ALL_FAILED, "Remove all virtual serial port failed."},
    {AFX_IDS_APP_TITLE, kDrevlinTitle},
};

}  // namespace

// Hands the whole table to velto::ui's string table. main calls this before either the --install
// path or the dialog loads a text, so LoadString finds every id above.
void InstallDrevlinStrings() { velto::ui::SetStringTable(kDrevlinStrings); }
