/*
 * Keeps one log sink and one stop action behind a mutex and queues their calls onto the
 * application's event loop, so bridge threads never block on the window thread. Each queued task
 * reads the sink only when it runs, so a sink forgotten in between receives nothing.
 */
#include "BridgeLog.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <mutex>

namespace {

std::mutex g_loggerLock;
std::function<void(const std::string&)> g_logger;
std::function<void()> g_stop;
const void* g_loggerOwner = nullptr;

// Runs work on the application's event loop, behind what was queued before it.
template <class Work>
void Post(Work work) {
  QCoreApplication* app = QCoreApplication::instance();
  // Without an application instance the line or stop is dropped.
  if (app == nullptr) return;
  QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

}  // namespace

void SetBridgeLogger(std::function<void(const std::string&)> logger, const void* owner, std::function<void()> stop) {
  std::lock_guard lock(g_loggerLock);
  g_logger = std::move(logger);
  g_stop = std::move(stop);
  g_loggerOwner = owner;
}

void ForgetBridgeLogger(const void* owner) {
  std::lock_guard lock(g_loggerLock);
  // A null owner never clears the sink.
  if (owner == nullptr || g_loggerOwner != owner) return;
  g_logger = nullptr;
  g_stop = nullptr;
  g_loggerOwner = nullptr;
}

void PostBridgeLog(const std::string& text) {
  Post([text] {
    std::function<void(const std::string&)> logger;
    {
      std::lock_guard lock(g_loggerLock);
      // Copied under the lock and called outside it, so a logger that sets or forgets the sink
      // does not re-lock this non-recursive mutex.
      logger = g_logger;
    }
    if (logger) logger(text);
  });
}

void PostBridgeStop() {
  Post([] {
    std::function<void()> stop;
    {
      std::lock_guard lock(g_loggerLock);
      stop = g_stop;
    }
    if (stop) stop();
  });
}
