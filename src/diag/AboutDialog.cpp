/*
 * Builds the version dialog from its template, replacing five controls with styled or clickable
 * static types, and widens it to fit its caption. Its lines are filled only at the first show, so
 * ShowVersion sets the title before exec shows the dialog. Clicks on the web and mail links become
 * commands, which hand the site or a mailto address to the desktop.
 */
#include "diag/AboutDialog.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>

#include "controls/CStaticEx.h"
#include "graph.h"
#include "platform/Shell.h"
#include "qmx.h"
#include "res/Strings.h"
#include "res/Templates.h"
#include "wcf.h"

namespace qmx {

namespace {

// A factory that creates a T under the given parent, for the template control it is mapped to.
template <class T>
dlg::DialogForm::Factory make()
{
    return [](QWidget* parent) -> QWidget* { return new T(parent); };
}

// Size of the buffer each library fills with its version text, terminator included.
constexpr int kVersionBuffer = 260;
// The title bar beside its caption, in lines of the caption's font: icon, buttons, margins.
constexpr int kTitleBarLines = 8;

} // namespace

// Example: a caption 200 px wide in a font 15 px high needs 200 + 8 × 15 = 320 px.
int captionFitWidth(const QFontMetrics& titleFont, const QString& caption)
{
    return titleFont.horizontalAdvance(caption) + kTitleBarLines * titleFont.height();
}

CDlgAbout::CDlgAbout(QWidget* owner)
    : TemplateDialog(res::kDlgAbout, owner,
                     {{res::kIdAboutGraph, make<CStaticEx>()},
                      {res::kIdAboutTitle, make<CStaticEx>()},
                      {res::kIdAboutQmx, make<CStaticEx>()},
                      {res::kIdAboutMail, make<CStaticCursor>()},
                      {res::kIdAboutWeb, make<CStaticCursor>()}})
{
    // Modal, so ShowVersion's exec blocks until the dialog ends.
    setModal(true);
    // The caption is longer than the template is wide: the dialog widens to the right just
    // enough to show it whole, its controls staying where the template puts them.
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    const int width = captionFitWidth(QFontMetrics(titleFont), windowTitle());
    // The dialog only ever widens: a template already wide enough keeps its width.
    if (client()->width() < width)
        client()->setFixedWidth(width);
    for (int id : {res::kIdAboutWeb, res::kIdAboutMail}) {
        auto* link = item<CStaticCursor>(id);
        // Both links route clicks through command(id), which ends in onCommand below.
        connect(link, &CStaticEx::clicked, this, [this, id] { command(id); });
    }
}

int CDlgAbout::ShowVersion(const QString& appName, const QString& version)
{
    // Example: "App" and "1.2" give "App V1.2". It reaches the title line only through initLines,
    // at the first show inside exec.
    title_ = QStringLiteral("%1 V%2").arg(appName, version);
    return exec();
}

void CDlgAbout::showEvent(QShowEvent* event)
{
    // Runs once: later shows keep the lines as they were first filled.
    if (!initialised_)
        initLines();
    TemplateDialog::showEvent(event);
}

void CDlgAbout::initLines()
{
    initialised_ = true;
    const QString gothic = QStringLiteral("ＭＳ ゴシック");
    char buffer[kVersionBuffer];

    auto* titleLine = item<CStaticEx>(res::kIdAboutTitle);
    titleLine->SetFontFace(gothic, 6, 12, 0);
    titleLine->setText(title_);

    // Emptied before each library call, so a library that writes nothing shows no version rather
    // than the one read before it.
    buffer[0] = '\0';
    QmxGetDllVersion(buffer, kVersionBuffer);
    auto* qmxLine = item<CStaticEx>(res::kIdAboutQmx);
    qmxLine->SetFontFace(gothic, 6, 12, 0);
    qmxLine->setText(QStringLiteral("QMX.DLL V") + QString::fromUtf8(buffer));

    buffer[0] = '\0';
    GraphGetDllVersion(buffer, kVersionBuffer);
    auto* graphLine = item<CStaticEx>(res::kIdAboutGraph);
    graphLine->SetFontFace(gothic, 6, 12, 0);
    graphLine->setText(QStringLiteral("GRAPH.DLL V") + QString::fromUtf8(buffer));

    const std::pair<int, const char*> links[] = {{res::kIdAboutWeb, str::kMakerWeb},
                                                 {res::kIdAboutMail, str::kMakerMail}};
    // Each link gets the same face, with blue underlined text, before its text is set.
    for (const auto& [id, text] : links) {
        auto* link = item<CStaticCursor>(id);
        link->SetCursorShape(32649);
        link->SetFontFace(gothic, 6, 12, 0);
        link->SetTextColour(QColor(0, 0, 255), 0);
        link->SetUnderline(true, 0);
        link->setText(QString::fromUtf8(text));
    }

    buffer[0] = '\0';
    wcf_VerNumGet(buffer, kVersionBuffer);
    item<QLabel>(res::kIdAboutFolder)->setText(QStringLiteral("WinChkAndFolderMake.DLL V") + QString::fromUtf8(buffer));
}

void CDlgAbout::onCommand(int id)
{
    // Any other command id is ignored.
    if (id == res::kIdAboutWeb)
        ui::openWithDesktop(QString::fromUtf8(str::kMakerWeb));
    else if (id == res::kIdAboutMail)
        ui::openWithDesktop(QStringLiteral("mailto:") + QString::fromUtf8(str::kMakerMail));
}

} // namespace qmx
