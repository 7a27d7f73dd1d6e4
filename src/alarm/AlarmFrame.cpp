/*
 * Draws a red band just inside the edge of a target widget and keeps it lying over that widget.
 * surround watches the target through an event filter, so every Resize or Move of the target moves
 * the frame too. setShow chooses blinking, steady or hidden; while blinking, a timer flips lit_
 * and repaints. The widget is masked down to the band, so clicks inside the band reach the display
 * underneath, while a left click on the band itself emits clicked.
 */
#include "alarm/AlarmFrame.h"

#include "qmx/PostEvent.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>

namespace qmx {

AlarmFrame::AlarmFrame(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::PointingHandCursor);
    blink_.setInterval(kBlinkMs);
    // Each timeout toggles lit_ and repaints, so the band is drawn for one interval and blank for
    // the next.
    connect(&blink_, &QTimer::timeout, this, [this] {
        lit_ = !lit_;
        update();
    });
    hide();
}

void AlarmFrame::surround(QWidget* target)
{
    // Only one widget is watched at a time; the previous target stops moving the frame.
    if (target_)
        target_->removeEventFilter(this);
    target_ = target;
    if (!target)
        return;
    target->installEventFilter(this);
    // Frame and target are siblings, so the target's geometry, given in the parent's coordinates,
    // places the frame exactly over it.
    setGeometry(target->geometry());
}

bool AlarmFrame::eventFilter(QObject* watched, QEvent* event)
{
    acceptPosted(watched); // the display's posted readings pass here before it sees them
    // The display is laid out after the frame was given it: the frame follows.
    if (watched == target_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        setGeometry(target_->geometry());
    return QWidget::eventFilter(watched, event);
}

void AlarmFrame::setShow(AlarmShow show)
{
    // An unchanged show returns here, so a blinking frame keeps its phase and its timer is not
    // restarted.
    if (show == show_)
        return;
    show_ = show;
    // Each new show starts drawn, so the frame appears at once rather than half a blink later.
    lit_ = true;
    if (show == AlarmShow::Blinking)
        blink_.start();
    else
        blink_.stop();
    if (target_)
        setGeometry(target_->geometry());
    setVisible(show != AlarmShow::None);
    // Raising stacks the frame above the sibling display so the band is not hidden.
    if (isVisible())
        raise();
    update();
}

// The mask is the full rectangle minus one shrunk by kWidth on every side, e.g. 100x40 leaves a
// 3-pixel band around a 94x34 hole.
void AlarmFrame::resizeEvent(QResizeEvent*)
{
    // Only the band is the frame's: the controls inside stay the user's.
    setMask(QRegion(rect()).subtracted(QRegion(rect().adjusted(kWidth, kWidth, -kWidth, -kWidth))));
}

void AlarmFrame::paintEvent(QPaintEvent*)
{
    // The blank half of a blink paints nothing.
    if (!lit_)
        return;
    QPainter p(this);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 0, 0));
    // Top, bottom, left and right strips, each kWidth thick; the corners are covered twice.
    p.drawRect(QRect(0, 0, width(), kWidth));
    p.drawRect(QRect(0, height() - kWidth, width(), kWidth));
    p.drawRect(QRect(0, 0, kWidth, height()));
    p.drawRect(QRect(width() - kWidth, 0, kWidth, height()));
}

void AlarmFrame::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        emit clicked();
}

} // namespace qmx
