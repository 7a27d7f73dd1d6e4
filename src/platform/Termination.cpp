#include "platform/Termination.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QThread>

#include <atomic>

#include "platform/TemplateDialog.h"

namespace qmx {

namespace {

// Written and read on the user interface thread only; atomic so that a reading from
// elsewhere is never torn.
std::atomic<bool> g_closing{false};
int g_waitDepth = 0; // user interface thread only
int g_topLoopLevel = 0;

// Ends one modal window as its "Cancel" would; a dialog whose cancel does nothing (a dialog
// without a close box, a key-filtered one) is ended with its rejection all the same.
void endAsCancel(QWidget* window)
{
    auto* dialog = qobject_cast<QDialog*>(window);
    if (!dialog) {
        window->close();
        return;
    }
    const QPointer<QDialog> guard(dialog);
    if (!qobject_cast<CDialogLp*>(dialog))
        dialog->reject();
    if (guard && guard->isVisible())
        guard->QDialog::done(QDialog::Rejected);
}

} // namespace

bool closingRequested() { return g_closing.load(); }

void requestClosing()
{
    g_closing = true;
    // The innermost first; each one that ends lets the next come to the top. A window that
    // refuses to go is left after a bounded number of tries.
    for (int tries = 0; tries < 64; ++tries) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            break;
        endAsCancel(modal);
    }
}

void resetClosing() { g_closing = false; }

bool insideWaitOrDialog() { return g_waitDepth > 0 || QThread::currentThread()->loopLevel() > g_topLoopLevel; }

void setTopLoopLevel(int level) { g_topLoopLevel = level; }

WaitScope::WaitScope() { ++g_waitDepth; }
WaitScope::~WaitScope() { --g_waitDepth; }

} // namespace qmx
