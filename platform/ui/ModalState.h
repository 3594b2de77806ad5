// Internal to velto_platform_ui: the strict-mode switch shared by the modal services.
#pragma once

#include <QString>

namespace velto::ui::detail {

bool StrictModals();
void ReportUnscripted(const QString& what);

}  // namespace velto::ui::detail
