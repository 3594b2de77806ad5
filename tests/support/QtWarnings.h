// Collects the warnings Qt prints while it lives, so that a test fails on any: a run of the
// window's own actions must print none. Every message still goes where it went before. The
// offscreen platform's notes about itself are no warnings of the program. Window thread; one at a
// time. Header only: the tests that use it link Qt already.
#pragma once

#include <QMessageLogContext>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace velto_test {

class ScopedQtWarnings {
 public:
  ScopedQtWarnings() {
    Current() = this;
    m_previous = qInstallMessageHandler(&Handle);
  }
  ~ScopedQtWarnings() {
    qInstallMessageHandler(m_previous);
    Current() = nullptr;
  }
  ScopedQtWarnings(const ScopedQtWarnings&) = delete;
  ScopedQtWarnings& operator=(const ScopedQtWarnings&) = delete;

  const QStringList& Warnings() const { return m_warnings; }

 private:
  static ScopedQtWarnings*& Current() {
    static ScopedQtWarnings* current = nullptr;
    return current;
  }
  static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    ScopedQtWarnings* self = Current();
    const bool platformNote = text.startsWith(QLatin1String("This plugin does not support"));
    if (self && type != QtDebugMsg && type != QtInfoMsg && !platformNote) self->m_warnings << text;
    if (self && self->m_previous) self->m_previous(type, context, text);
  }

  QtMessageHandler m_previous = nullptr;
  QStringList m_warnings;
};

}  // namespace velto_test
