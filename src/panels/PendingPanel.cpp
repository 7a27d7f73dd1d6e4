/*
 * A placeholder panel that only shows a notice naming the model; it ignores every reading.
 */
#include "panels/PendingPanel.h"

#include "controls/CStaticEx.h"
#include "platform/Shell.h"
#include "res/Strings.h"
#include "res/Templates.h"

namespace qmx {

// The factory makes the template's text control a CStaticEx, so initPanel can set its font.
CSheetPending::CSheetPending(CFrmQmx* monitor, const QString& modelName)
    : CSheet(res::kDlgPanelPending, monitor,
             {{res::kIdPendingText, [](QWidget* p) -> QWidget* { return new CStaticEx(p); }}}),
      modelName_(modelName)
{}

int CSheetPending::initPanel()
{
    auto* text = item<CStaticEx>(res::kIdPendingText);
    text->SetFontFace(QStringLiteral("ＭＳ ゴシック"), 7, 14, 0);
    text->setWordWrap(true);
    // The model name fills the placeholder of the notice string.
    text->setText(ui::displayText(QString::fromUtf8(str::kPanelPending).arg(modelName_)));
    return -1;
}

} // namespace qmx
