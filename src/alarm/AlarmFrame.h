#pragma once
// The red frame around a unit's value display while an alarm is raised: blinking until the
// user acknowledges it, steady once acknowledged, gone when it has cleared. Only the frame's
// own band takes the mouse; a click on it acknowledges. The digits under it keep their colours.

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "alarm/UnitAlarms.h"

namespace qmx {

class AlarmFrame : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 3;     // pixels
    static constexpr int kBlinkMs = 500; // on and off

    explicit AlarmFrame(QWidget* parent);
    // Lies around @p target (a sibling): its rectangle, drawn inside its edge, wherever it moves.
    void surround(QWidget* target);
    void setShow(AlarmShow show);
    AlarmShow show() const { return show_; }
    // Whether the frame is drawn at this moment (a blinking frame is off half the time).
    bool lit() const { return isVisible() && lit_; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AlarmShow show_ = AlarmShow::None;
    bool lit_ = true;
    QTimer blink_;
    QPointer<QWidget> target_;
};

} // namespace qmx
