/*
 * Widgets here paint themselves from colours and fonts the program sets at run time. fontFromDesc
 * turns a FontDesc into a QFont. CStaticEx keeps its description, text colour and brush and draws
 * its text over the brush, and CStaticCursor adds a cursor chosen by number. CButtonEx draws a
 * bevelled face. Each setter takes a redraw flag, and only 1 repaints at once.
 */
#include "controls/CStaticEx.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include <cmath>

#include "platform/DialogTemplate.h"

namespace qmx {

QFont fontFromDesc(const FontDesc& desc, const QFont& fallback)
{
    // Starts from the fallback, so an empty face or a size of 0 keeps the fallback's value;
    // underline always comes from the description.
    QFont font = fallback;
    if (!desc.face.isEmpty())
        font.setFamily(dlg::mapFace(desc.face));
    if (desc.height > 0)
        font.setPixelSize(desc.height);
    font.setUnderline(desc.underline);
    if (desc.width > 0) {
        // Stretch the face so its average character is as wide as asked.
        QFont probe = font;
        probe.setStretch(100);
        const int natural = QFontMetrics(probe).averageCharWidth();
        if (natural > 0)
            font.setStretch(std::clamp(static_cast<int>(std::lround(100.0 * desc.width / natural)), 1, 4000));
    }
    return font;
}

// The text colour and brush start from the application palette; back_ stays empty until
// SetBackColour.
CStaticEx::CStaticEx(QWidget* parent)
    : QLabel(parent), textColour_(QApplication::palette().color(QPalette::WindowText)),
      brush_(QApplication::palette().color(QPalette::Button))
{}

void CStaticEx::redrawIf(int redraw)
{
    if (redraw == 1)
        repaint();
}

CStaticEx& CStaticEx::SetFontFace(const QString& face, int width, int height, int redraw)
{
    // An empty face keeps the face set before, but width and height are always replaced.
    if (!face.isEmpty())
        desc_.face = face.left(31);
    desc_.width = width;
    desc_.height = height;
    setFont(fontFromDesc(desc_, font()));
    // The font a text is fitted from (dlg::fitText) is the one the program chose.
    setProperty("templateFont", font());
    redrawIf(redraw);
    return *this;
}

CStaticEx& CStaticEx::SetTextColour(const QColor& colour, int redraw)
{
    textColour_ = colour;
    redrawIf(redraw);
    return *this;
}

CStaticEx& CStaticEx::SetBackColour(const QColor& colour, int redraw)
{
    back_ = colour;
    brush_ = colour;
    redrawIf(redraw);
    return *this;
}

CStaticEx& CStaticEx::SetUnderline(bool on, int redraw)
{
    desc_.underline = on;
    // Changes only the underline of the current font instead of rebuilding the font from desc_.
    QFont f = font();
    f.setUnderline(on);
    setFont(f);
    setProperty("templateFont", f);
    redrawIf(redraw);
    return *this;
}

void CStaticEx::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The brush fills the whole widget in place of the label's own background; the text goes into
    // contentsRect, inside any margins.
    painter.fillRect(rect(), brush_);
    painter.setPen(textColour_);
    painter.setFont(font());
    int flags = static_cast<int>(alignment());
    if (wordWrap())
        flags |= Qt::TextWordWrap;
    painter.drawText(contentsRect(), flags, text());
}

void CStaticEx::mouseReleaseEvent(QMouseEvent* event)
{
    // A click counts only when the release is inside the widget, so dragging out cancels it; the
    // base handler runs either way.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QLabel::mouseReleaseEvent(event);
}

Qt::CursorShape CStaticCursor::SetCursorShape(int systemCursorId)
{
    Qt::CursorShape shape = Qt::ArrowCursor;
    switch (systemCursorId) {
    case 32649:
        shape = Qt::PointingHandCursor;
        break;
    case 32513:
        shape = Qt::IBeamCursor;
        break;
    case 32514:
        shape = Qt::WaitCursor;
        break;
    case 32515:
        shape = Qt::CrossCursor;
        break;
    // Any other id gives the arrow.
    default:
        break;
    }
    setCursor(shape);
    return shape;
}

CButtonEx::CButtonEx(QWidget* parent)
    : QPushButton(parent), face_(QApplication::palette().color(QPalette::Button)),
      textColour_(QApplication::palette().color(QPalette::WindowText))
{}

void CButtonEx::SetFaceColour(const QColor& colour)
{
    face_ = colour;
    repaint();
}

void CButtonEx::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QRect r = rect();
    p.fillRect(r, face_);
    auto frame = [&p](const QRect& rc, const QColor& topLeft, const QColor& bottomRight) {
        p.setPen(topLeft);
        p.drawLine(rc.topLeft(), rc.topRight());
        p.drawLine(rc.topLeft(), rc.bottomLeft());
        p.setPen(bottomRight);
        p.drawLine(rc.bottomLeft(), rc.bottomRight());
        p.drawLine(rc.topRight(), rc.bottomRight());
    };
    if (hasFocus()) {
        p.setPen(QPen(Qt::black, 1, Qt::DotLine));
        // Dotted focus rectangle, inset 4 pixels from each edge.
        p.drawRect(r.adjusted(4, 4, -5, -5));
    }
    // Pressed: a black outer frame, then a face-coloured inner frame that hides the bevel, and the
    // text area moves 2 pixels right and down so the caption shifts.
    if (isDown()) {
        frame(r, Qt::black, Qt::black);
        r.adjust(1, 1, -1, -1);
        frame(r, face_, face_);
        r.adjust(2, 2, 0, 0);
    } else {
        // Raised: two bevels, white at the top and left and black at the bottom and right.
        frame(r, Qt::white, Qt::black);
        r.adjust(1, 1, -1, -1);
        frame(r, Qt::white, Qt::black);
    }
    p.setPen(isEnabled() ? textColour_ : QApplication::palette().color(QPalette::Disabled, QPalette::WindowText));
    p.setFont(font());
    p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, text());
}

} // namespace qmx
