// The custom controls: numeric fields, coloured statics, link statics, the owner-drawn button.
#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QtTest>

#include "controls/CEdit.h"
#include "controls/CStaticEx.h"

using namespace qmx;

class TestControls : public QObject {
    Q_OBJECT
private slots:
    void editIntTyping_data();
    void editIntTyping();
    void editIntLimitsAndValue();
    void editIntPasteIsChecked();
    void editDwordTyping_data();
    void editDwordTyping();
    void staticExDefaultsAndSetters();
    void staticCursorHandAndClick();
    void buttonExFrames();
};

void TestControls::editIntTyping_data()
{
    // Each row types its text key by key into a fresh field with the given limits, then checks
    // what is shown and what GetValue returns.
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("value");
    QTest::newRow("digits") << 0 << 65535 << "123"
                            << "123" << 123;
    QTest::newRow("letters dropped") << 0 << 65535 << "1a2b3"
                                     << "123" << 123;
    // With a minimum of -100 a minus is allowed, but alone it is not a number, so the field stays
    // empty and reads 0.
    QTest::newRow("lone minus rejected") << -100 << 100 << "-"
                                         << "" << 0;
    // Typing 65536 one key at a time: the last 6 would give 65536, over 65535, so it is refused
    // and 6553 stays.
    QTest::newRow("over maximum taken back") << 0 << 65535 << "65536"
                                             << "6553" << 6553;
    // With a minimum of 0 no sign is accepted, so the minus after 5 is dropped.
    QTest::newRow("minus not allowed by limits") << 0 << 65535 << "5-"
                                                 << "5" << 5;
}

void TestControls::editIntTyping()
{
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(int, value);
    CEditInt edit;
    QVERIFY(edit.SetLimits(min, max));
    QTest::keyClicks(&edit, typed);
    QCOMPARE(edit.text(), shown);
    QCOMPARE(edit.GetValue(), value);
}

void TestControls::editIntLimitsAndValue()
{
    CEditInt edit;
    QCOMPARE(edit.minimum(), 0);
    QCOMPARE(edit.maximum(), 65535);
    // Limits with the minimum above the maximum are refused and leave the old range, 0 to 65535.
    QVERIFY(!edit.SetLimits(10, 5));
    QCOMPARE(edit.maximum(), 65535);
    QVERIFY(edit.SetLimits(-50, 50));
    // 51 lies outside -50 to 50, so SetValue fails; -7 is inside and is shown as text.
    QVERIFY(!edit.SetValue(51));
    QVERIFY(edit.SetValue(-7));
    QCOMPARE(edit.text(), QStringLiteral("-7"));
    // A negative number: digits first, then the sign in front.
    edit.clear();
    QTest::keyClicks(&edit, "12");
    edit.setCursorPosition(0);
    QTest::keyClick(&edit, '-');
    QCOMPARE(edit.text(), QStringLiteral("-12"));
    QCOMPARE(edit.GetValue(), -12);
}

void TestControls::editIntPasteIsChecked()
{
    CEditInt edit;
    QTest::keyClicks(&edit, "42");
    QApplication::clipboard()->setText(QStringLiteral("x9"));
    // The pasted text is checked as a whole: x9 is refused outright rather than filtered to 9,
    // while 7 is inserted at the cursor after 42.
    edit.paste();
    QCOMPARE(edit.text(), QStringLiteral("42"));
    QApplication::clipboard()->setText(QStringLiteral("7"));
    edit.paste();
    QCOMPARE(edit.text(), QStringLiteral("427"));
    QCOMPARE(edit.GetValue(), 427);
}

void TestControls::editDwordTyping_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<uint>("value");
    // 4294967295 is the largest 32-bit unsigned value; one more refuses the last digit, eleven
    // digits stop at ten, and signs and letters are dropped.
    QTest::newRow("largest") << "4294967295"
                             << "4294967295" << 4294967295u;
    QTest::newRow("one too many") << "4294967296"
                                  << "429496729" << 429496729u;
    QTest::newRow("eleven characters") << "12345678901"
                                       << "1234567890" << 1234567890u;
    QTest::newRow("no sign, no letters") << "-1f2"
                                         << "12" << 12u;
}

void TestControls::editDwordTyping()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(uint, value);
    CEditDword edit(0, 10);
    QTest::keyClicks(&edit, typed);
    QCOMPARE(edit.text(), shown);
    QCOMPARE(edit.GetValue(), value);
}

void TestControls::staticExDefaultsAndSetters()
{
    CStaticEx s;
    s.resize(100, 30);
    // With no background set, the brush falls back to the palette's Button colour.
    QVERIFY(!s.backColour().has_value());
    QCOMPARE(s.brushColour(), QApplication::palette().color(QPalette::Button));
    s.SetBackColour(Qt::black, 0).SetTextColour(QColor(255, 0, 0), 0);
    QCOMPARE(s.brushColour(), QColor(Qt::black));
    QCOMPARE(s.textColour(), QColor(255, 0, 0));
    // The face ＭＳ ゴシック is shown as IPAGothic, with 20 as the pixel size and 10 as the width kept
    // in fontDesc.
    s.SetFontFace(QStringLiteral("ＭＳ ゴシック"), 10, 20, 0);
    QCOMPARE(s.font().family(), QStringLiteral("IPAGothic"));
    QCOMPARE(s.font().pixelSize(), 20);
    QCOMPARE(s.fontDesc().width, 10);
    s.SetUnderline(true, 0);
    QVERIFY(s.font().underline());
    // The background paints in the brush colour.
    const QImage img = s.grab().toImage();
    QCOMPARE(img.pixelColor(1, 1), QColor(Qt::black));
}

void TestControls::staticCursorHandAndClick()
{
    CStaticCursor link;
    link.resize(100, 20);
    // SetCursorShape returns the Qt shape it applied, and the widget's cursor then has that shape.
    QCOMPARE(link.SetCursorShape(32649), Qt::PointingHandCursor);
    QCOMPARE(link.cursor().shape(), Qt::PointingHandCursor);
    QSignalSpy clicked(&link, &CStaticEx::clicked);
    QTest::mouseClick(&link, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
}

void TestControls::buttonExFrames()
{
    CButtonEx button;
    button.resize(60, 24);
    button.SetFaceColour(QColor(255, 255, 255));
    QCOMPARE(button.faceColour(), QColor(255, 255, 255));
    // The second face colour replaces the first.
    button.SetFaceColour(QColor(200, 200, 200));
    QImage released = button.grab().toImage();
    // Released, the button is white at its top-left corner, black at its bottom-right pixel 59,23
    // and face-coloured inside; pressed, the corner turns black.
    QCOMPARE(released.pixelColor(0, 0), QColor(Qt::white));
    QCOMPARE(released.pixelColor(59, 23), QColor(Qt::black));
    QCOMPARE(released.pixelColor(30, 3), QColor(200, 200, 200));
    button.setDown(true);
    QImage pressed = button.grab().toImage();
    QCOMPARE(pressed.pixelColor(0, 0), QColor(Qt::black));
    QCOMPARE(pressed.pixelColor(1, 1), QColor(200, 200, 200)); // face-coloured inner frame
}

QTEST_MAIN(TestControls)
#include "test_controls.moc"
