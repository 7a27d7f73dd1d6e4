// Dialog templates, the dialog base's key filter, the wait windows, the debug
// window and the version dialog.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "WidgetTestSupport.h"
#include "controls/CStaticEx.h"
#include "diag/AboutDialog.h"
#include "diag/DebugWindow.h"
#include "monitor/WaitWindows.h"
#include "platform/DialogTemplate.h"
#include "platform/TemplateDialog.h"
#include "res/Strings.h"
#include "res/Templates.h"

using namespace qmx;

namespace {

// A dialog on the main window's template that records its combo notifications.
class ComboDialog : public TemplateDialog {
public:
    // Built on the main window's template without a parent, so the test owns it on the stack.
    ComboDialog() : TemplateDialog(res::kDlgMain, nullptr) {}
    std::vector<int> changes;

protected:
    // Records control ids in the order their notifications arrive.
    void onSelectionChange(int id) override { changes.push_back(id); }
};

// A CDialogLp on the about template (it has an OK button).
class KeyDialog : public CDialogLp {
public:
    KeyDialog() : CDialogLp(res::kDlgAbout, nullptr) {}
};

} // namespace

class TestDialogs : public QObject {
    Q_OBJECT
private slots:
    void dialogUnitsFollowFontMetrics();
    void templatesBuildTheirControls();
    void builderKindsAndRadioGroups();
    void everyTemplateTextFits();
    void comboSelectionReachesTheDialog();
    void enterAndEscapeNeverEndTheDialog();
    void okButtonStillEnds();
    void waitDialogRunsItsCourse_data();
    void waitDialogRunsItsCourse();
    void waitNoticeSteps();
    void debugLogKeepsLast500();
    void debugLineBreaks();
    void debugClearAndOk();
    void aboutLines();
    void aboutLinks();
};

void TestDialogs::dialogUnitsFollowFontMetrics()
{
    // Horizontal units are scaled by width/4 and vertical units by height/8: with base 7×16, the
    // rectangle (4, 8, 40, 16) becomes (7, 16, 70, 32), and 155×45 becomes 271×90, since 155 × 7 /
    // 4 = 271.25.
    const QSize base(7, 16);
    QCOMPARE(dlg::toPixels(QRect(4, 8, 40, 16), base), QRect(7, 16, 70, 32));
    QCOMPARE(dlg::toPixels(QRect(0, 0, 155, 45), base).size(), QSize(271, 90));
    // The template's face and 9 points are expected to give a pixel size of 12, which is 9 × 96 /
    // 72.
    const QFont font = dlg::templateFont("ＭＳ Ｐゴシック", 9);
    QCOMPARE(font.family(), QStringLiteral("IPAPGothic"));
    QCOMPARE(font.pixelSize(), 12);
    const QSize b = dlg::baseUnits(font);
    // Only loose bounds on the average character width, since it depends on the fonts installed;
    // the height must equal the font's line height exactly.
    QVERIFY(b.width() > 3 && b.width() < 12);
    QCOMPARE(b.height(), QFontMetrics(font).height());
    QCOMPARE(dlg::mapFace(QStringLiteral("ＭＳ ゴシック")), QStringLiteral("IPAGothic"));
    QCOMPARE(dlg::mapFace(QStringLiteral("MS Shell Dlg")), QStringLiteral("DejaVu Sans"));
}

void TestDialogs::templatesBuildTheirControls()
{
    TemplateDialog main(res::kDlgMain, nullptr);
    const dlg::Template& t = main.dialogTemplate();
    QCOMPARE(QString::fromUtf8(t.caption), QStringLiteral("QmxControl"));
    for (int id : {res::kIdConnect, res::kIdShowGraph, res::kIdUnitList, res::kIdDebug, res::kIdInterval, res::kIdTest})
        QVERIFY2(main.control(id), qPrintable(QString::number(id)));
    QCOMPARE(main.item<QPushButton>(res::kIdConnect)->text(), QStringLiteral("接続"));
    QCOMPARE(main.item<QPushButton>(res::kIdShowGraph)->text(), QStringLiteral("グラフ表示"));
    QVERIFY(main.control(res::kIdTest)->isHidden());
    QVERIFY(main.control(res::kIdInterval)->isHidden());
    // The connect button's rectangle (112, 2, 40, 38) in the font's base units.
    const QSize base = dlg::baseUnits(dlg::templateFont(t.font, t.pointSize));
    // The built geometry must equal the template rectangle converted with the base units of the
    // template's own font, so building and this check use the same conversion.
    QCOMPARE(main.control(res::kIdConnect)->geometry(), dlg::toPixels(QRect(112, 2, 40, 38), base));
    QVERIFY(main.menuBar());
    QStringList menus;
    for (QAction* a : main.menuBar()->actions())
        menus << a->text();
    QCOMPARE(menus, QStringList({"ファイル(&F)", "設定(&S)", "ヘルプ(&H)"}));
}

void TestDialogs::builderKindsAndRadioGroups()
{
    using K = dlg::Kind;
    // Two radio groups cut by a group start, the second push-like; a check box; a drop-down list.
    const dlg::Template t{
        999,
        "",
        "ＭＳ Ｐゴシック",
        9,
        200,
        100,
        dlg::kChild,
        0,
        {
            {K::Radio, 10, "A", 0, 0, 40, 12, dlg::kGroupStart},
            {K::Radio, 11, "B", 40, 0, 40, 12},
            {K::Static, -1, "label", 80, 0, 40, 12},
            {K::Radio, 12, "1\r\n秒", 0, 20, 40, 24, dlg::kGroupStart | dlg::kPushLike | dlg::kMultiLine},
            {K::Radio, 13, "2\r\n秒", 40, 20, 40, 24, dlg::kPushLike},
            {K::CheckBox, 14, "使用する", 0, 50, 60, 12, dlg::kGroupStart},
            {K::ComboList, 15, "", 0, 70, 80, 60},
        }};
    QWidget host;
    dlg::DialogForm form;
    form.build(t, &host);
    // Control 10's group start opens the first group (10, 11), and the static between them does
    // not join it; control 12 opens the second (12, 13). The check box also starts a group but is
    // not a radio, so the count is 2.
    QCOMPARE(form.radioGroups().size(), std::size_t(2));
    auto* a = form.item<QAbstractButton>(10);
    auto* b = form.item<QAbstractButton>(11);
    auto* one = form.item<QPushButton>(12);
    auto* two = form.item<QPushButton>(13);
    QVERIFY(one && two); // push-like radio buttons
    QVERIFY(one->isCheckable());
    // With kMultiLine the template's "\r\n" becomes a line break; without it, as on control 13, it
    // becomes a space.
    QCOMPARE(one->text(), QStringLiteral("1\n秒")); // multi-line keeps its break
    QCOMPARE(two->text(), QStringLiteral("2 秒"));  // a single-line button does not
    a->click();
    one->click();
    // All four buttons share one parent, so Qt's per-parent exclusivity would have cleared a; both
    // staying checked proves the groups are separate.
    QVERIFY(a->isChecked() && one->isChecked()); // one checked per group, not per parent
    b->click();
    QVERIFY(!a->isChecked() && b->isChecked() && one->isChecked());
    two->click();
    QVERIFY(!one->isChecked() && two->isChecked() && b->isChecked());
    auto* check = form.item<QCheckBox>(14);
    QVERIFY(check);
    check->click();
    QVERIFY(check->isChecked());
    auto* list = form.item<QComboBox>(15);
    QVERIFY(list && !list->isEditable());
    // The template's 60 units are the height of the dropped list; the closed control stays one
    // line high.
    QVERIFY(list->height() < 40); // the closed list is one line high
}

void TestDialogs::everyTemplateTextFits()
{
    for (int id : dlg::dialogTemplateIds()) {
        const dlg::Template& t = dlg::dialogTemplate(id);
        QWidget host;
        dlg::DialogForm form;
        form.build(t, &host);
        host.resize(form.clientSize());
        // Hidden controls are skipped; every shown control must fit its text and lie horizontally
        // inside the client width, where right() is the last pixel column.
        for (const auto& [cid, w] : form.controls()) {
            if (w->isHidden())
                continue;
            const QRect r = w->geometry();
            QVERIFY2(dlg::textFits(w), qPrintable(QStringLiteral("template %1 control %2 (%3) does not fit %4x%5")
                                                      .arg(id)
                                                      .arg(cid)
                                                      .arg(w->property("text").toString())
                                                      .arg(r.width())
                                                      .arg(r.height())));
            QVERIFY2(r.left() >= 0 && r.right() < form.clientSize().width(),
                     qPrintable(QStringLiteral("template %1 control %2 leaves the dialog").arg(id).arg(cid)));
        }
    }
    // A text too long for any room takes a smaller font rather than being cut.
    QWidget host;
    host.resize(100, 40);
    auto* label = new QLabel(QStringLiteral("インターバル(100～60000ms)インターバル"), &host);
    label->setFont(dlg::templateFont("ＭＳ Ｐゴシック", 9));
    label->setGeometry(0, 0, 100, 20);
    QVERIFY(!dlg::textFits(label));
    // fitText must lower the pixel size below the template's 12 rather than cut the text.
    dlg::fitText(label);
    QVERIFY(label->font().pixelSize() < 12);
}

void TestDialogs::comboSelectionReachesTheDialog()
{
    ComboDialog d;
    auto* combo = d.item<QComboBox>(res::kIdUnitList);
    combo->addItems({QStringLiteral("a"), QStringLiteral("b")});
    // Emitting activated directly stands for the user's choice; the dialog is then told the id of
    // the combo.
    emit combo->activated(1);
    QCOMPARE(d.changes, std::vector<int>{res::kIdUnitList});
}

void TestDialogs::enterAndEscapeNeverEndTheDialog()
{
    KeyDialog d;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QSignalSpy finished(&d, &QDialog::finished);
    // Return, Enter and Escape are each swallowed, so the dialog stays up and finished is never
    // emitted.
    QTest::keyClick(&d, Qt::Key_Return);
    QTest::keyClick(&d, Qt::Key_Enter);
    QTest::keyClick(&d, Qt::Key_Escape);
    QVERIFY(d.isVisible());
    QCOMPARE(finished.count(), 0);
    QCOMPARE(d.keyFlag(), 0);
    // The next click on OK is not swallowed.
    QTest::mouseClick(d.item<QPushButton>(res::kIdOk), Qt::LeftButton);
    QCOMPARE(finished.count(), 1);
    QVERIFY(!d.isVisible());
}

void TestDialogs::okButtonStillEnds()
{
    KeyDialog d;
    d.show();
    QSignalSpy finished(&d, &QDialog::finished);
    // The close request must end the dialog exactly once.
    d.close(); // the close box
    QCOMPARE(finished.count(), 1);
}

void TestDialogs::waitDialogRunsItsCourse_data()
{
    QTest::addColumn<int>("duration");
    QTest::newRow("2000 ms") << 2000;
    // At 9 ms a tenth of the duration is under a millisecond, so progress can only advance once
    // per poll.
    QTest::newRow("9 ms: a step on every poll") << 9;
}

void TestDialogs::waitDialogRunsItsCourse()
{
    QFETCH(int, duration);
    CDlgWait wait(duration, nullptr);
    // Ten steps in all, one per tenth of the duration.
    QCOMPARE(wait.progress()->maximum(), 10);
    auto* text = wait.item<CStaticEx>(res::kIdWaitText);
    QCOMPARE(text->text(), QString::fromUtf8(str::kPleaseWait));
    QCOMPARE(text->font().family(), QStringLiteral("IPAGothic"));
    QElapsedTimer clock;
    clock.start();
    // Escape must not end it early.
    QTimer::singleShot(50, &wait, [&] { QTest::keyClick(&wait, Qt::Key_Escape); });
    QCOMPARE(wait.ShowFor(duration), 0);
    const qint64 took = clock.elapsed();
    QVERIFY2(took >= duration, qPrintable(QString::number(took)));
    // 3000 ms of slack for a loaded machine; the wait must never end early.
    QVERIFY2(took < duration + 3000, qPrintable(QString::number(took)));
    // About one step per tenth of the duration; a short duration steps on every poll.
    QVERIFY2(wait.progress()->value() >= (duration >= 100 ? 8 : 1),
             qPrintable(QString::number(wait.progress()->value())));
    QVERIFY(wait.progress()->value() <= 10);
}

void TestDialogs::waitNoticeSteps()
{
    clsDlgWaiteForModless notice(nullptr);
    CStaticEx* text = notice.textControl();
    // The starting text is the display form of the connecting message, before any step is set.
    QCOMPARE(text->text(), ui::displayText(str::kConnecting3));
    QCOMPARE(text->font().family(), QStringLiteral("IPAGothic"));
    QCOMPARE(notice.windowTitle(), QStringLiteral("通知"));
    notice.SetStep(0);
    QCOMPARE(text->text(), QStringLiteral("接続中\nしばらくお待ちください"));
    notice.SetStep(5);
    QCOMPARE(text->text(), QStringLiteral("接続中･\nしばらくお待ちください"));
    // A negative step leaves the text as the last valid step set it.
    notice.SetStep(-1);
    QCOMPARE(text->text(), QStringLiteral("接続中･\nしばらくお待ちください"));
}

void TestDialogs::debugLogKeepsLast500()
{
    clsDlgDebug debug;
    for (int i = 0; i < 501; ++i)
        debug.AppendMessage(QStringLiteral("m%1").arg(i));
    QCOMPARE(debug.messageCount(), 501);
    // 501 messages fill the log; the next one drops the oldest, m0, so the text now starts at m1
    // and the count stays at 501.
    debug.AppendMessage(QStringLiteral("m501"));
    QCOMPARE(debug.messageCount(), 501);
    const QString text = debug.log()->toPlainText();
    QVERIFY(text.startsWith(QStringLiteral("m1\n")));
    QVERIFY(text.endsWith(QStringLiteral("m501\n")));
    for (int i = 0; i < 100; ++i)
        debug.AppendMessage(QStringLiteral("n%1").arg(i));
    QCOMPARE(debug.messageCount(), 501);
}

void TestDialogs::debugLineBreaks()
{
    clsDlgDebug debug;
    // AppendMessage returns the line as stored, adding "\r\n" only when it is missing, so "b\r\n"
    // is not doubled; the plain-text view shows each break as "\n".
    QCOMPARE(debug.AppendMessage(QStringLiteral("a")), QStringLiteral("a\r\n"));
    QCOMPARE(debug.AppendMessage(QStringLiteral("b\r\n")), QStringLiteral("b\r\n"));
    QCOMPARE(debug.log()->toPlainText(), QStringLiteral("a\nb\n"));
}

void TestDialogs::debugClearAndOk()
{
    // Allocated on the heap and watched through a QPointer, because OK deletes the window and the
    // pointer turns null when that happens.
    QPointer<clsDlgDebug> debug = new clsDlgDebug;
    debug->show();
    debug->AppendMessage(QStringLiteral("old"));
    QTest::mouseClick(debug->item<QPushButton>(res::kIdDebugClear), Qt::LeftButton);
    QCOMPARE(debug->log()->toPlainText(), QString());
    debug->AppendMessage(QStringLiteral("new"));
    QCOMPARE(debug->log()->toPlainText(), QStringLiteral("new\n"));
    QTest::mouseClick(debug->item<QPushButton>(res::kIdOk), Qt::LeftButton);
    // Polled, since the deletion may happen later in the event loop rather than inside the click.
    QTRY_VERIFY(debug.isNull()); // the window deletes itself
}

void TestDialogs::aboutLines()
{
    CDlgAbout about;
    // ShowVersion blocks until the dialog ends; a zero timer accepts it from inside that loop, and
    // its texts are read afterwards.
    QTimer::singleShot(0, &about, [&] { about.accept(); });
    // The program name and version are joined with " V" into the title label.
    about.ShowVersion(QStringLiteral("QmxControl"), QStringLiteral("1.35"));
    QCOMPARE(about.windowTitle(), QStringLiteral("quomaxコントローラーバージョン情報"));
    QCOMPARE(about.item<QLabel>(res::kIdAboutTitle)->text(), QStringLiteral("QmxControl V1.35"));
    QCOMPARE(about.item<QLabel>(res::kIdAboutQmx)->text(), QStringLiteral("QMX.DLL V1.0.0"));
    QCOMPARE(about.item<QLabel>(res::kIdAboutGraph)->text(), QStringLiteral("GRAPH.DLL V1.0.0"));
    QCOMPARE(about.item<QLabel>(res::kIdAboutFolder)->text(), QStringLiteral("WinChkAndFolderMake.DLL V1.0.0"));
    auto* web = about.item<CStaticCursor>(res::kIdAboutWeb);
    QCOMPARE(web->text(), QString::fromUtf8(str::kMakerWeb));
    // The web line is drawn as a link: blue, underlined, with a pointing-hand cursor.
    QCOMPARE(web->textColour(), QColor(0, 0, 255));
    QVERIFY(web->font().underline());
    QCOMPARE(web->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(web->font().family(), QStringLiteral("IPAGothic"));
}

void TestDialogs::aboutLinks()
{
    // While this recorder is in scope, opened links go to shell.opened instead of the desktop.
    RecordedShell shell;
    CDlgAbout about;
    // initLines fills the texts without showing the dialog, so the clicks below need no running
    // loop.
    about.initLines();
    QTest::mouseClick(about.item<CStaticCursor>(res::kIdAboutWeb), Qt::LeftButton);
    QTest::mouseClick(about.item<CStaticCursor>(res::kIdAboutMail), Qt::LeftButton);
    // The web link opens its own text; the mail link opens the address with "mailto:" put in
    // front.
    QCOMPARE(shell.opened, QStringList({QString::fromUtf8(str::kMakerWeb),
                                        QStringLiteral("mailto:") + QString::fromUtf8(str::kMakerMail)}));
}

QTEST_MAIN(TestDialogs)
#include "test_dialogs.moc"
