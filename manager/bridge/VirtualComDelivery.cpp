// Device data on their way to the application: what the driver does not take at once waits in
// the port's bounded queue, the port's links are paused while much waits, and a window-thread
// timer offers the queue again until it is empty (see VirtualComManager.h).
#include "VirtualComManager.h"

#include "BridgeOps.h"
#include "LockOrder.h"
#include "VirtualComInternal.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <mutex>

namespace {

// Hands as much as the driver takes now to COM n's application; the bytes taken. Never waits: a
// pty that is full takes nothing. *failed tells a driver that answered with an error.
std::size_t OfferToApplication(int comNum, const BYTE* data, std::size_t length, bool* failed) {
  std::size_t done = 0;
  while (done < length) {
    DWORD n = static_cast<DWORD>(std::min<std::size_t>(length - done, 1u << 20));
    if (Driver().WriteToCom(static_cast<DWORD>(comNum), &n, data + done) != 0) {
      *failed = true;
      break;
    }
    if (n == 0) break;
    done += std::min<std::size_t>(n, length - done);
  }
  return done;
}

}  // namespace

bool CVirtualComManager::DeliverToApplication(const BYTE* data, std::size_t length, int fromLink) {
  bool failed = false;
  // Order: what waits goes first.
  FlushPending(&failed);
  std::size_t taken = 0;
  if (PendingBytes() == 0 && !failed) taken = OfferToApplication(m_nComNum, data, length, &failed);
  if (taken < length) {
    if (m_pendingHead > 0 && m_pendingHead >= PendingBytes()) {
      m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(m_pendingHead));
      m_pendingHead = 0;
    }
    m_pending.insert(m_pending.end(), data + taken, data + length);
  }
  if (PendingBytes() >= kPortPendingBound && Links().PauseReceive != nullptr) {
    std::vector<int> ids = LinkIds();
    if (fromLink != 0 && std::find(ids.begin(), ids.end(), fromLink) == ids.end()) ids.push_back(fromLink);
    for (int id : ids) {
      if (std::find(m_pausedLinks.begin(), m_pausedLinks.end(), id) != m_pausedLinks.end()) continue;
      if (Links().PauseReceive(id)) m_pausedLinks.push_back(id);
    }
  }
  return !failed;
}

bool CVirtualComManager::FlushPending(bool* failed) {
  if (PendingBytes() > 0) {
    bool error = false;
    m_pendingHead += OfferToApplication(m_nComNum, m_pending.data() + m_pendingHead, PendingBytes(), &error);
    if (failed != nullptr) *failed = error;
    if (PendingBytes() == 0) {
      m_pending.clear();
      m_pendingHead = 0;
    }
  }
  if (PendingBytes() < kPortPendingResume) ResumePausedLinks();
  return PendingBytes() > 0;
}

void CVirtualComManager::ResumePausedLinks() {
  std::vector<int> paused;
  paused.swap(m_pausedLinks);
  if (Links().ResumeReceive == nullptr) return;
  for (int id : paused) Links().ResumeReceive(id);
}

namespace {

// Window thread: runs FlushPendingVirtualComData while data wait. Made on first use, freed when
// the port objects go.
QTimer* g_pendingTimer = nullptr;

void ArmPendingTimer() {
  if (g_pendingTimer == nullptr) {
    // Without a loop on this thread the data wait for the next delivery to the port instead.
    if (QCoreApplication::instance() == nullptr || QAbstractEventDispatcher::instance() == nullptr) return;
    g_pendingTimer = new QTimer();
    g_pendingTimer->setInterval(kFlowRetryMs);
    QObject::connect(g_pendingTimer, &QTimer::timeout, [] {
      if (!FlushPendingVirtualComData()) g_pendingTimer->stop();
    });
  }
  if (g_pendingTimer->thread() == QThread::currentThread() && !g_pendingTimer->isActive()) g_pendingTimer->start();
}

}  // namespace

void FreePendingTimer() {
  QTimer* timer = g_pendingTimer;
  g_pendingTimer = nullptr;
  if (timer == nullptr) return;
  if (timer->thread() == QThread::currentThread())
    delete timer;
  else
    timer->deleteLater();
}

BOOL WriteVirtualCom(int comNum, const BYTE* data, DWORD* length, int fromLink) {
  if (comNum < 1 || comNum > kPortSlots || comNum > Driver().GetMaxComNum()) return FALSE;
  bool waiting, delivered;
  {
    CVirtualComManager* port = nullptr;
    RankedUniqueLock<std::mutex> delivery;
    {
      RankedLock table(g_portTableLock, LockRank::PortTable);
      port = g_portTable[comNum - 1];
      if (port == nullptr) {
        *length = 0;
        return FALSE;
      }
      // The table is let go for the delivery's driver call: the readers find their ports meanwhile.
      delivery = RankedUniqueLock(port->m_deliveryLock, LockRank::PortDelivery);
    }
    delivered = port->DeliverToApplication(data, *length, fromLink);
    waiting = port->PendingBytes() > 0;
  }
  if (waiting) ArmPendingTimer();
  return delivered ? TRUE : FALSE;
}

BOOL FlushPendingVirtualComData() {
  bool waiting = false;
  RankedLock table(g_portTableLock, LockRank::PortTable);
  for (CVirtualComManager* port : g_portTable) {
    if (port == nullptr) continue;
    RankedLock delivery(port->m_deliveryLock, LockRank::PortDelivery);
    if (port->FlushPending()) waiting = true;
  }
  return waiting ? TRUE : FALSE;
}
