// Window timers with numeric ids, as SetTimer/KillTimer on a window: one QTimer per id, owned by
// the window. They fire on the window thread and keep firing inside modal loops (QDialog::exec and
// QMenu::exec run the same event loop). Window thread only.
#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <memory>

#include "WinTypes.h"

class QTimer;

namespace velto::ui {

class WindowTimers {
 public:
  using TickHandler = std::function<void(UINT id)>;

  // Ticks go to onTick; the timers die with the owner (a QObject, the window).
  WindowTimers(QObject* owner, TickHandler onTick);
  ~WindowTimers();

  // Arms (or re-arms, replacing the period) the timer id. Returns the id; 0 for id 0 or when no
  // owner exists, as a failed SetTimer.
  UINT SetTimer(UINT id, UINT elapseMs);
  // Stops the timer id. FALSE when no such timer is armed.
  BOOL KillTimer(UINT id);

  bool IsActive(UINT id) const;
  // The armed period in milliseconds, -1 when the id is not armed.
  int Interval(UINT id) const;
  // Runs the tick handler for an armed id at once, as if the period had passed. Tests use it to
  // avoid waiting 30 seconds; FALSE when the id is not armed.
  BOOL FireNow(UINT id);

 private:
  QObject* m_owner;
  TickHandler m_onTick;
  std::map<UINT, QTimer*> m_timers;  // owned by m_owner as Qt children
};

}  // namespace velto::ui
