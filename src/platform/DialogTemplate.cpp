/*
 * Builds Qt widgets from dialog templates laid out in dialog units. The template's face is mapped
 * to an installed font, and its base units set the pixel scale for every control rectangle. Each
 * control comes from the caller's factory when its id has one, or else from a plain Qt widget
 * chosen by kind. Radio buttons are grouped as the template's group starts cut them, and text is
 * applied. Once all controls exist, fitText widens or shrinks any whose text does not fit, using
 * the siblings' geometry. DialogForm keeps the id and widget pairs for lookup. buildMenuBar turns
 * menu tables into actions that pass their command number to a callback.
 */
#include "platform/DialogTemplate.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <cmath>

#include "res/Icons.h"

namespace qmx::dlg {

// Windows faces become installed equivalents; an empty face or MS Shell Dlg becomes DejaVu Sans.
QString mapFace(const QString& face)
{
    if (face == QStringLiteral("ＭＳ ゴシック"))
        return QStringLiteral("IPAGothic");
    if (face == QStringLiteral("ＭＳ Ｐゴシック"))
        return QStringLiteral("IPAPGothic");
    if (face == QStringLiteral("MS Shell Dlg") || face.isEmpty())
        return QStringLiteral("DejaVu Sans");
    return face;
}

QFont templateFont(const char* face, int pointSize)
{
    QFont font(mapFace(QString::fromUtf8(face)));
    font.setStyleHint(QFont::SansSerif);
    // Windows takes dialog fonts at 96 dpi: 9 pt -> 12 px.
    font.setPixelSize(static_cast<int>(std::lround(pointSize * 96.0 / 72.0)));
    return font;
}

QSize baseUnits(const QFont& font)
{
    const QFontMetrics fm(font);
    // As GdiGetCharDimensions: the width of the 52 Latin letters / 26, rounded up by half.
    const int width52 = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // A width of 312 gives 312 / 26 = 12, then (12 + 1) / 2 = 6. Both units are kept at least 1.
    const int cx = (width52 / 26 + 1) / 2;
    return {cx > 0 ? cx : 1, fm.height() > 0 ? fm.height() : 1};
}

QRect toPixels(const QRect& dlu, const QSize& base)
{
    // Right and bottom edges are converted on their own and sizes are taken as differences, so
    // controls that touch in dialog units still touch in pixels. With base 6 by 13, x 10 and width
    // 20 give x 15 and width 30.
    auto mulDiv = [](int a, int b, int c) { return static_cast<int>(std::lround(static_cast<double>(a) * b / c)); };
    const int x = mulDiv(dlu.x(), base.width(), 4);
    const int y = mulDiv(dlu.y(), base.height(), 8);
    const int r = mulDiv(dlu.x() + dlu.width(), base.width(), 4);
    const int b = mulDiv(dlu.y() + dlu.height(), base.height(), 8);
    return {x, y, r - x, b - y};
}

namespace {

Qt::Alignment alignmentOf(unsigned flags)
{
    Qt::Alignment a = (flags & kCenter) ? Qt::AlignHCenter : (flags & kRight) ? Qt::AlignRight : Qt::AlignLeft;
    a |= (flags & kVCenter) ? Qt::AlignVCenter : Qt::AlignTop;
    return a;
}

QWidget* plainWidget(Kind kind, unsigned flags, QWidget* parent)
{
    // Push-like radio buttons and check boxes become checkable push buttons. An unknown kind falls
    // through to a bare QWidget.
    if ((kind == Kind::Radio || kind == Kind::CheckBox) && (flags & kPushLike)) {
        auto* button = new QPushButton(parent);
        button->setCheckable(true);
        button->setAutoDefault(false);
        return button;
    }
    switch (kind) {
    case Kind::Static:
    case Kind::Icon:
        return new QLabel(parent);
    case Kind::Button:
    case Kind::DefButton:
        return new QPushButton(parent);
    case Kind::Edit:
        return new QLineEdit(parent);
    case Kind::EditMulti:
        return new QPlainTextEdit(parent);
    case Kind::ComboDropDown: {
        auto* combo = new QComboBox(parent);
        combo->setEditable(true);
        return combo;
    }
    case Kind::ComboList:
        return new QComboBox(parent);
    case Kind::CheckBox:
        return new QCheckBox(parent);
    case Kind::Progress:
        return new QProgressBar(parent);
    case Kind::Radio:
        return new QRadioButton(parent);
    case Kind::Group:
        return new QGroupBox(parent);
    }
    return new QWidget(parent);
}

void applyText(QWidget* w, const Control& c)
{
    // A null template text is taken as empty.
    QString text = QString::fromUtf8(c.text ? c.text : "");
    // A multi-line button breaks its text where the template does; others keep one line.
    if (qobject_cast<QAbstractButton*>(w))
        text.replace(QStringLiteral("\r\n"), (c.flags & kMultiLine) ? QStringLiteral("\n") : QStringLiteral(" "));
    if (auto* label = qobject_cast<QLabel*>(w)) {
        if (c.kind == Kind::Icon) {
            // The icon is drawn at the control's size.
            label->setPixmap(res::appIcon().pixmap(w->size()));
        } else {
            label->setText(text);
            label->setAlignment(alignmentOf(c.flags));
            // A static wraps its text where it has room for more than one line.
            label->setWordWrap(!(c.flags & kVCenter) && w->height() >= 2 * QFontMetrics(w->font()).lineSpacing());
        }
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
        button->setText(text);
        button->setAutoDefault(false);
        // Auto-default is off, so only a DefButton control becomes the default button.
        button->setDefault(c.kind == Kind::DefButton);
    } else if (auto* check = qobject_cast<QAbstractButton*>(w)) {
        check->setText(text); // radio buttons and check boxes
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
        group->setTitle(text);
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        edit->setText(text);
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
        plain->setPlainText(text);
    } else if (auto* bar = qobject_cast<QProgressBar*>(w)) {
        bar->setTextVisible(false);
    }
}

// Used as the padding in neededWidth.
constexpr int kButtonPadding = 8; // frame and margins of a push button around its text
constexpr int kSmallestFontPx = 8;

int longestLine(const QFontMetrics& fm, const QString& text)
{
    int widest = 0;
    for (const QString& line : text.split('\n'))
        widest = std::max(widest, fm.horizontalAdvance(line));
    return widest;
}

// The width a control needs for its text on one line; 0 when it has none to show.
int neededWidth(const QWidget* w)
{
    const QFontMetrics fm(w->font());
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
        // An empty label or one showing a pixmap needs no width; the extra pixel leaves room for
        // rounding.
        if (label->text().isEmpty() || !label->pixmap().isNull())
            return 0;
        return longestLine(fm, label->text()) + 2 * label->margin() + 1;
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(w)) {
        int widest = 0;
        for (int i = 0; i < combo->count(); ++i)
            widest = std::max(widest, longestLine(fm, combo->itemText(i)));
        if (widest == 0)
            return 0;
        // The box around the text: frame, margins and the arrow, as the style draws them.
        QStyleOptionComboBox opt;
        opt.initFrom(combo);
        opt.editable = combo->isEditable();
        opt.frame = combo->hasFrame();
        // widest + 2 is the text area handed to the style, which adds the frame and arrow.
        return w->style()->sizeFromContents(QStyle::CT_ComboBox, &opt, QSize(widest + 2, fm.height()), w).width();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
        if (button->text().isEmpty())
            return 0;
        if (qobject_cast<const QPushButton*>(w))
            return longestLine(fm, button->text()) + kButtonPadding;
        // Radio buttons and check boxes: the indicator, a gap, the text.
        const QStyle* style = w->style();
        const bool radio = qobject_cast<const QRadioButton*>(w);
        const int indicator =
            style->pixelMetric(radio ? QStyle::PM_ExclusiveIndicatorWidth : QStyle::PM_IndicatorWidth);
        const int gap =
            style->pixelMetric(radio ? QStyle::PM_RadioButtonLabelSpacing : QStyle::PM_CheckBoxLabelSpacing);
        // The final 2 pixels give the same slack as the label's.
        return indicator + gap + longestLine(fm, button->text()) + 2;
    }
    return 0;
}

bool heightFits(const QWidget* w)
{
    const QFontMetrics fm(w->font());
    // A wrapping label fits when its wrapped height at its current width fits.
    if (const auto* label = qobject_cast<const QLabel*>(w); label && label->wordWrap())
        return label->heightForWidth(w->width()) <= w->height();
    QString text;
    if (qobject_cast<const QComboBox*>(w))
        return true; // one line, as high as the style makes it
    if (const auto* label = qobject_cast<const QLabel*>(w))
        text = label->text();
    else if (const auto* button = qobject_cast<const QAbstractButton*>(w))
        text = button->text();
    const int lines = static_cast<int>(text.count('\n') + 1);
    if (lines == 1) // one line: the ink must fit; the font's empty leading may be cut
        return fm.tightBoundingRect(text).height() <= w->height();
    // Each line takes a full font height, with one pixel of slack.
    return lines * fm.height() <= w->height() + 1;
}

} // namespace

bool textFits(const QWidget* w)
{
    const int needed = neededWidth(w);
    if (needed == 0)
        return true;
    // A wrapping label reflows to any width, so only its height counts.
    if (const auto* label = qobject_cast<const QLabel*>(w); label && label->wordWrap())
        return heightFits(w);
    return needed <= w->width() && heightFits(w);
}

bool fitText(QWidget* w)
{
    // The template font is saved on the first call and restored on later ones, so each fit starts
    // from it rather than from an earlier reduced size.
    QVariant original = w->property("templateFont");
    if (original.isValid())
        w->setFont(original.value<QFont>());
    else
        w->setProperty("templateFont", w->font());
    if (textFits(w))
        return true;
    // The free space beside the control: up to the nearest shown sibling that shares its rows.
    QWidget* parent = w->parentWidget();
    int left = 0;
    int right = parent ? parent->width() : w->width();
    const QRect me = w->geometry();
    if (parent) {
        for (QObject* o : parent->children()) {
            auto* sib = qobject_cast<QWidget*>(o);
            if (!sib || sib == w || sib->isHidden() || sib->isWindow())
                continue;
            const QRect r = sib->geometry();
            // Only siblings that overlap the control's rows bound the free space.
            if (r.bottom() < me.top() || r.top() > me.bottom())
                continue;
            if (r.left() > me.right())
                right = std::min(right, r.left());
            else if (r.right() < me.left())
                left = std::max(left, r.right() + 1);
        }
    }
    // The bounds always include the control's own extent.
    right = std::max(right, me.right() + 1);
    left = std::min(left, me.left());
    const int needed = neededWidth(w);
    // Three placements in turn: grow rightward from the left edge, else end at the right bound,
    // else fill the whole gap. When only the height failed, the first one also narrows the control
    // to the width it needs.
    if (me.left() + needed <= right)
        w->setGeometry(me.left(), me.top(), needed, me.height());
    else if (needed <= right - left)
        w->setGeometry(right - needed, me.top(), needed, me.height());
    else
        w->setGeometry(left, me.top(), right - left, me.height());
    // Still too long: a smaller font, never below a readable size.
    QFont f = w->font();
    // pixelSize() is -1 for a font set in points, so QFontInfo gives its actual size.
    int px = f.pixelSize() > 0 ? f.pixelSize() : QFontInfo(f).pixelSize();
    // The font shrinks one pixel at a time until the text fits or the size reaches 8 px; false
    // means it still does not fit.
    while (!textFits(w) && px > kSmallestFontPx) {
        f.setPixelSize(--px);
        w->setFont(f);
    }
    return textFits(w);
}

void DialogForm::build(const Template& t, QWidget* host, const std::map<int, Factory>& factories)
{
    const QFont font = templateFont(t.font, t.pointSize);
    host->setFont(font);
    base_ = baseUnits(font);
    client_ = toPixels(QRect(0, 0, t.cx, t.cy), base_).size();
    QButtonGroup* group = nullptr;
    for (const Control& c : t.controls) {
        const auto f = factories.find(c.id);
        // Controls with a negative id or no factory get a plain widget.
        QWidget* w = (c.id >= 0 && f != factories.end()) ? f->second(host) : plainWidget(c.kind, c.flags, host);
        // Radio buttons form groups as the template's group starts cut them, as Windows does;
        // Qt would otherwise make every radio button of one parent a single group.
        if (c.flags & kGroupStart)
            group = nullptr;
        if (c.kind == Kind::Radio) {
            if (!group) {
                group = new QButtonGroup(host);
                group->setExclusive(true);
                groups_.push_back(group);
            }
            if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                button->setCheckable(true);
                // The control id is the button's id in its group.
                group->addButton(button, c.id);
            }
        }
        QRect r = toPixels(QRect(c.x, c.y, c.w, c.h), base_);
        // A drop-down list's template height includes its opened list; the closed box is one line high.
        if (c.kind == Kind::ComboDropDown || c.kind == Kind::ComboList)
            r.setHeight(std::min(r.height(), w->sizeHint().height()));
        w->setGeometry(r);
        applyText(w, c);
        // Controls with an id get the object name "ctl" plus that id.
        if (c.id >= 0)
            w->setObjectName(QStringLiteral("ctl%1").arg(c.id));
        w->setVisible(!(c.flags & kHidden));
        // Every control is kept, negative ids too, in template order.
        controls_.emplace_back(c.id, w);
    }
    // Our fonts are wider than the ones the templates were drawn for.
    for (const auto& [id, w] : controls_)
        if (!w->isHidden())
            fitText(w);
}

QWidget* DialogForm::control(int id) const
{
    // A linear search; the first control with the id wins, and an unknown id gives nullptr.
    for (const auto& [cid, w] : controls_)
        if (cid == id)
            return w;
    return nullptr;
}

QMenuBar* buildMenuBar(const Menu& menu, QWidget* parent, const std::function<void(int)>& onCommand)
{
    auto* bar = new QMenuBar(parent);
    for (const MenuPopup& popup : menu.popups) {
        QMenu* m = bar->addMenu(QString::fromUtf8(popup.text));
        for (const MenuItem& item : popup.items) {
            QAction* action = m->addAction(QString::fromUtf8(item.text));
            action->setData(item.command);
            const int command = item.command;
            // The command is copied into the slot; with parent as the context, the connection ends
            // when parent is destroyed.
            QObject::connect(action, &QAction::triggered, parent, [onCommand, command] { onCommand(command); });
        }
    }
    return bar;
}

} // namespace qmx::dlg
