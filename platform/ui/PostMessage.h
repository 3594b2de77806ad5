// Handing work to a window's thread without waiting for it: the PostMessage of this platform.
// Any thread may post; the call runs later on the thread of the context object, from its event
// loop (also inside modal loops), and is dropped when the context is destroyed first.
#pragma once

#include <QObject>
#include <functional>

namespace velto::ui {

void PostToWindow(QObject* context, std::function<void()> call);

// For what a window must do itself, called from any thread: runs call at once on the thread of the
// application object (and where there is none), posts it to that object from another thread.
void RunOnWindowThread(std::function<void()> call);

}  // namespace velto::ui
