#pragma once
// A request to end the program can come at any moment: a termination signal, or the window
// manager's close of the main window while a wait or a modal dialog is up. It is remembered
// here, the modal dialogs that are up end as "cancel" and the waits end early; the code after
// each wait or dialog asks closingRequested() before it goes on, and the close sequence runs
// once no wait or dialog is left below it.

namespace qmx {

// Whether the program is to end.
bool closingRequested();
// Remembers the request and ends every modal dialog that is up as "cancel".
void requestClosing();
// Forgets a request (for a program that starts its windows again, as the tests do).
void resetClosing();

// Whether a modal dialog's event loop or a wait of the user interface thread runs below the
// caller: the close sequence must not pull the windows away from under them.
bool insideWaitOrDialog();
// The event loop level of the program's own loop: a loop above it is a modal dialog's.
// 0 until the program's loop is about to run (a test runs its windows without one).
void setTopLoopLevel(int level);

// Marks a wait of the user interface thread that lets events through.
class WaitScope {
public:
    WaitScope();
    ~WaitScope();
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;
};

} // namespace qmx
