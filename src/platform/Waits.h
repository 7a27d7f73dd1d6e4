#pragma once
// Waits of the user interface thread that keep every window painting: timers, repaints and
// posted messages run, while the user's input is held until the wait is over, as the
// program's waits intend, and then delivered in the order it came.
//
// The toolkit's own way of holding input back also holds back the window manager's close,
// which then comes only once the wait is over (on X11 it can even wait for the next input
// event). So the waits let every event through, and the input is held here instead: mouse,
// keyboard, wheel, touch and tablet events of the windows, and the window manager's close of
// any window but the one whose close ends the program, which a wait must see at once.

class QWidget;

namespace qmx {

// Waits @p ms milliseconds; less when the program is to end (closingRequested()).
void waitKeepingWindowsPainted(int ms);
// One short step of a longer wait (about 1 ms).
void waitStepKeepingWindowsPainted();

// The window whose close ends the program: its close is not held during a wait.
void setWindowClosingProgram(QWidget* window);

} // namespace qmx
