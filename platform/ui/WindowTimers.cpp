/*
 * Maps numeric ids to QTimers created on the first SetTimer for an id and reused after that, each
 * timeout calling the shared tick handler with its id.
 */
#include "WindowTimers.h"

#include <QPointer>
#include <QTimer>

namespace velto::ui {

WindowTimers::WindowTimers(QObject* owner, TickHandler onTick) : m_owner(owner), m_onTick(std::move(onTick)) {}

WindowTimers::~WindowTimers() {
  for (auto& [id, timer] : m_timers) delete timer;
}

UINT WindowTimers::SetTimer(UINT id, UINT elapseMs) {
  if (id == 0 || !m_owner) return 0;
  // operator[] inserts a null entry for a new id, which the next lines fill; a stopped timer stays
  // in the map for reuse.
  QTimer*& timer = m_timers[id];
  if (!timer) {
    timer = new QTimer(m_owner);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, m_owner, [this, id] {
      if (m_onTick) m_onTick(id);
    });
  }
  timer->start(static_cast<int>(elapseMs));
  return id;
}

BOOL WindowTimers::KillTimer(UINT id) {
  auto it = m_timers.find(id);
  // A timer that exists but is already stopped counts as not armed.
  if (it == m_timers.end() || !it->second->isActive()) return FALSE;
  it->second->stop();
  return TRUE;
}

bool WindowTimers::IsActive(UINT id) const {
  auto it = m_timers.find(id);
  return it != m_timers.end() && it->second->isActive();
}

int WindowTimers::Interval(UINT id) const {
  auto it = m_timers.find(id);
  return it != m_timers.end() && it->second->isActive() ? it->second->interval() : -1;
}

BOOL WindowTimers::FireNow(UINT id) {
  if (!IsActive(id)) return FALSE;
  if (m_onTick) m_onTick(id);
  return TRUE;
}

}  // namespace velto::ui
