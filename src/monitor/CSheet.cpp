#include "monitor/CSheet.h"

#include <QAbstractButton>
#include <QLabel>

#include "monitor/CFrmQmx.h"
#include "panels/CSheet131.h"
#include "panels/CSheetChannels.h"
#include "panels/CSheetRange.h"
#include "qmx/catalog.h"

#include <utility>

namespace qmx {

CSheet::CSheet(int templateId, CFrmQmx* monitor, const std::map<int, dlg::DialogForm::Factory>& factories)
    : CDialogLp(templateId, monitor ? monitor->client() : nullptr, factories), monitor_(monitor)
{}

CSheet::~CSheet() { StopAcquisition(); }

void CSheet::initialise()
{
    // Placed at the top left of the monitor window's client area; the window fits itself around it.
    move(0, 0);
    if (monitor_)
        monitor_->fitAroundPanel(client()->height());
    initPanel();
    initialRange = resetPanel();
    initialisedFlag = 1;
    showStatus(QStringLiteral("RUN"));
}

void CSheet::resetToFresh()
{
    hold = 0;
    deferredRange_ = -1;
    showUnitLost(false);
    initialRange = resetPanel();
}

void CSheet::restoreTemplateText(int id)
{
    for (const dlg::Control& c : dialogTemplate().controls) {
        if (c.id != id)
            continue;
        const QString text = QString::fromUtf8(c.text ? c.text : "");
        if (auto* label = item<QLabel>(id))
            label->setText(text);
        else if (auto* button = item<QAbstractButton>(id))
            button->setText(text);
    }
}

void CSheet::StartAcquisition(int handle, int type, int graphSource, const std::string& graphName)
{
    if (thread_)
        return;
    // A request kept for a change that never settled under the last acquisition is not sent.
    deferredRange_ = -1;
    userRange_ = -1;
    reapplyRange_ = -1;
    thread_ = std::make_unique<CThreadGet>();
    thread_->Prepare(handle, graphSource, this, graphName, modelByType(type));
    // The set-up has set "started" before it starts acquisition: no wait in practice.
    thread_->Release(initialRange, interval);
}

void CSheet::StopAcquisition()
{
    if (!thread_)
        return;
    thread_->StopAndWait();
    thread_.reset();
}

bool CSheet::requestRange(int range, bool deferWhilePending)
{
    if (!thread_)
        return false;
    userRange_ = range;
    if (thread_->RequestRange(range)) {
        deferredRange_ = -1;
        return true;
    }
    if (deferWhilePending)
        deferredRange_ = range;
    return false;
}

bool CSheet::requestCommand(const std::string& text) { return thread_ && thread_->RequestCommand(text); }

void CSheet::showStatus(const QString& text)
{
    if (monitor_)
        monitor_->showStatus(text);
}

void CSheet::showRangeText(const QString& text)
{
    if (monitor_)
        monitor_->showRangeText(text);
}

void CSheet::RangeChangeDone()
{
    if (monitor_)
        monitor_->changeSettled();
    enableControls();
}

void CSheet::onMessage(const LpMessage& m)
{
    if (m.message != kMsgSheet)
        return;
    switch (m.wparam) {
    case kSheetReading:
        // A reading still queued after the thread was stopped finds no thread and is dropped;
        // while holding, readings are dropped, not queued.
        if (thread_ && reapplyRange_ >= 0) {
            // The thread has sent the range it starts with: the kept one goes after it.
            const int range = std::exchange(reapplyRange_, -1);
            requestRange(range, true);
        }
        if (thread_ && !hold)
            ShowReading(m.reading);
        break;
    case kSheetClosing:
        if (monitor_)
            monitor_->stopAndHide();
        break;
    case kSheetUnitLost:
        showUnitLost(true);
        if (monitor_)
            monitor_->unitLost();
        break;
    default:
        // A request kept while the last change was pending goes now; the panel stays
        // in its changing state until this one settles too.
        if (deferredRange_ >= 0 && thread_ && thread_->RequestRange(deferredRange_)) {
            deferredRange_ = -1;
            break;
        }
        RangeChangeDone();
        break;
    }
}

CSheet* createPanel(int type, CFrmQmx* monitor)
{
    const ModelInfo* model = modelByType(type);
    if (!model)
        return nullptr;
    switch (model->panel) {
    case PanelKind::Range:
        return new CSheetRange(*rangePanelSpec(type), monitor);
    case PanelKind::Channels:
        return new CSheetChannels(*channelPanelSpec(type), monitor);
    case PanelKind::Counter:
        return new CSheet131(monitor);
    }
    return nullptr;
}

} // namespace qmx
