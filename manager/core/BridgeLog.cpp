#include "BridgeLog.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <mutex>

namespace {

std::mutex g_loggerLock;
std::function<void(const std::string&)> g_logger;

}  // namespace

void SetBridgeLogger(std::function<void(const std::string&)> logger) {
  std::lock_guard lock(g_loggerLock);
  g_logger = std::move(logger);
}

void PostBridgeLog(const std::string& text) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  QMetaObject::invokeMethod(
      app,
      [text] {
        std::function<void(const std::string&)> logger;
        {
          std::lock_guard lock(g_loggerLock);
          logger = g_logger;
        }
        if (logger) logger(text);
      },
      Qt::QueuedConnection);
}
