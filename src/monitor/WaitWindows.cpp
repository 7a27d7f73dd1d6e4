/*
 * Shows a modal wait dialog whose progress bar is stepped by a CThreadWait worker, and a modeless
 * notice whose text cycles through four strings. The dialog creates its worker when it is shown,
 * with a step period of a tenth of the duration, and the worker posts kMsgWait messages back to
 * it. onMessage advances the bar on wparam 0; on wparam 1 it stops and frees the worker, then
 * closes the dialog. The destructor stops any worker still running, so the worker has ended before
 * the dialog goes.
 */
#include "monitor/WaitWindows.h"

#include <QProgressBar>

#include "controls/CStaticEx.h"
#include "platform/Shell.h"
#include "res/Strings.h"
#include "res/Templates.h"

namespace qmx {

namespace {

// Maps the one control id to a factory that builds a CStaticEx under the given parent.
std::map<int, dlg::DialogForm::Factory> staticExAt(int id)
{
    return {{id, [](QWidget* parent) -> QWidget* { return new CStaticEx(parent); }}};
}

} // namespace

CDlgWait::CDlgWait(int durationMs, QWidget* owner)
    : CDialogLp(res::kDlgWait, owner, staticExAt(res::kIdWaitText)), duration_(durationMs)
{
    setModal(true);
    item<CStaticEx>(res::kIdWaitText)->SetFontFace(QStringLiteral("ＭＳ ゴシック"), 10, 20, 0);
    // Ten steps, to match the worker's step period of a tenth of the duration: 5000 ms gives 500
    // ms steps.
    progress()->setRange(0, 10);
    progress()->setValue(0);
}

CDlgWait::~CDlgWait()
{
    if (thread_)
        thread_->StopAndWait();
}

QProgressBar* CDlgWait::progress() const { return item<QProgressBar>(res::kIdWaitProgress); }

int CDlgWait::ShowFor(int durationMs)
{
    // Stored before exec() so that showEvent starts the worker with this duration; the result is 0
    // whatever happens.
    duration_ = durationMs;
    exec();
    return 0;
}

void CDlgWait::showEvent(QShowEvent* event)
{
    CDialogLp::showEvent(event);
    // A second show event while a worker exists starts no second worker.
    if (thread_)
        return;
    progress()->setValue(0);
    thread_ = std::make_unique<CThreadWait>(duration_ / 10, duration_);
    thread_->Start(0, this, 0);
}

void CDlgWait::onMessage(const LpMessage& message)
{
    if (message.message != kMsgWait)
        return;
    if (message.wparam == 0) {
        // One step; the bar stays full once it has reached its end.
        progress()->setValue(std::min(progress()->value() + 1, progress()->maximum()));
    } else if (message.wparam == 1 && thread_) {
        // The worker is stopped and freed before done(0) ends exec(), so a later show finds
        // thread_ empty and starts a fresh one.
        thread_->StopAndWait();
        thread_.reset();
        done(0);
    }
}

std::optional<const char*> waitNoticeText(int n)
{
    if (n < 0)
        return std::nullopt;
    static const char* const texts[4] = {str::kConnecting0, str::kConnecting1, str::kConnecting2, str::kConnecting3};
    // Steps cycle through the four texts: step 5 gives texts[1]. Negative n is refused above
    // because % would give a negative index.
    return texts[n % 4];
}

clsDlgWaiteForModless::clsDlgWaiteForModless(QWidget* owner)
    : TemplateDialog(res::kDlgWaitNotice, owner, staticExAt(res::kIdNoticeText))
{
    setModal(false);
    textControl()->SetFontFace(QStringLiteral("ＭＳ ゴシック"), 10, 20, 0);
    textControl()->setText(ui::displayText(str::kConnecting3));
}

CStaticEx* clsDlgWaiteForModless::textControl() const { return item<CStaticEx>(res::kIdNoticeText); }

void clsDlgWaiteForModless::SetStep(int n)
{
    if (const auto text = waitNoticeText(n)) {
        textControl()->setText(ui::displayText(*text));
        // Shown at once; the wait that steps it also lets the event loop paint.
        if (isVisible())
            repaint();
    }
}

} // namespace qmx
