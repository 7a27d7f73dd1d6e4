#pragma once
// Waits of the user interface thread that keep every window painting: timers,
// repaints and posted messages run, while the user's input stays queued until
// the wait is over, as the program's waits intend.

namespace qmx {

// Waits @p ms milliseconds; less when the program is to end (closingRequested()).
void waitKeepingWindowsPainted(int ms);
// One short step of a longer wait (about 1 ms).
void waitStepKeepingWindowsPainted();

} // namespace qmx
