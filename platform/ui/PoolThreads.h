// Qt's shared thread pool, started whole while descriptors are plentiful and kept for good. Qt's
// raster painting hands the rows of a large fill to that pool, and a pool thread that starts makes
// an event dispatcher with a wake-up descriptor of its own (glib ends the process when it cannot
// get one). Idle pool threads end after 30 s, so the first paint after a quiet spell would start
// them again, also while a flood of connections holds every descriptor. Window thread, once, right
// after the application object is made.
#pragma once

namespace velto::ui {

void StartPoolThreadsForGood();

}  // namespace velto::ui
