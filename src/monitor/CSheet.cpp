#include "monitor/CSheet.h"

#include <map>

#include "controls/CStaticEx.h"
#include "monitor/CFrmQmx.h"
#include "panels/CSheet101.h"
#include "platform/Shell.h"
#include "qmx/catalog.h"
#include "res/Strings.h"
#include "res/Templates.h"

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
}

void CSheet::StartAcquisition(int handle, int /*type*/, int graphSource, const std::string& graphName)
{
    if (thread_)
        return;
    thread_ = std::make_unique<CThreadGet>();
    thread_->Prepare(handle, graphSource, this, graphName);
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

void CSheet::RangeChangeDone()
{
    if (monitor_)
        postMessage(monitor_, kMsgFrame, 3, 0);
}

void CSheet::onMessage(const LpMessage& m)
{
    if (m.message != kMsgSheet)
        return;
    switch (m.wparam) {
    case kSheetReading:
        // A reading still queued after the thread was stopped finds no thread and is dropped;
        // while holding, readings are dropped, not queued.
        if (thread_ && !hold)
            ShowReading(m.reading);
        break;
    case kSheetClosing:
        if (monitor_)
            postMessage(monitor_, kMsgFrame, 5, 0);
        break;
    default:
        RangeChangeDone();
        break;
    }
}

CSheetPending::CSheetPending(CFrmQmx* monitor, const QString& modelName)
    : CSheet(res::kDlgPanelPending, monitor,
             {{res::kIdPendingText, [](QWidget* p) -> QWidget* { return new CStaticEx(p); }}}),
      modelName_(modelName)
{}

void CSheetPending::initPanel()
{
    auto* text = item<CStaticEx>(res::kIdPendingText);
    text->SetFontFace(QStringLiteral("ＭＳ ゴシック"), 7, 14, 0);
    text->setWordWrap(true);
    text->setText(ui::displayText(QString::fromUtf8(str::kPanelPending).arg(modelName_)));
    initialRange = -1;
    initialisedFlag = 1;
    if (monitor())
        postMessage(monitor(), kMsgFrame, 1, 0, QStringLiteral("RUN"));
}

namespace {

template <class T>
CSheet* makePanel(CFrmQmx* monitor)
{
    return new T(monitor);
}

// The panel class of each unit type; types without an entry get the "not built yet" panel.
const std::map<int, CSheet* (*)(CFrmQmx*)>& panelClasses()
{
    static const std::map<int, CSheet* (*)(CFrmQmx*)> table = {
        {0, &makePanel<CSheet101>},
    };
    return table;
}

} // namespace

CSheet* createPanel(int type, CFrmQmx* monitor)
{
    const auto it = panelClasses().find(type);
    if (it != panelClasses().end())
        return it->second(monitor);
    const ModelInfo* model = modelByType(type);
    return new CSheetPending(monitor, model ? QString::fromUtf8(model->name) : QStringLiteral("?"));
}

} // namespace qmx
