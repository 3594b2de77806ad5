#include "PoolThreads.h"

#include <QSemaphore>
#include <QThreadPool>

#include <memory>

namespace velto::ui {

void StartPoolThreadsForGood() {
  QThreadPool* pool = QThreadPool::globalInstance();
  if (!pool) return;
  // Only threads started from now on keep to it: none has started yet.
  pool->setExpiryTimeout(-1);
  // Each task holds its thread until every task has one, so the pool starts as many threads as it
  // may. Shared with the tasks: one whose thread could not start runs later, after this returns.
  struct Gate {
    QSemaphore started;
    QSemaphore go;
  };
  const auto gate = std::make_shared<Gate>();
  const int count = pool->maxThreadCount();
  for (int i = 0; i < count; ++i) {
    pool->start([gate] {
      gate->started.release();
      gate->go.acquire();
    });
  }
  gate->started.tryAcquire(count, 5000);
  gate->go.release(count);
}

}  // namespace velto::ui
