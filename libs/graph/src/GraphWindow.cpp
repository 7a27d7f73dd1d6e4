/*
 * Draws a live chart of sampled channels taken from a Store and wraps it in a window with
 * controls, a legend, a cursor read-out, a statistics table and CSV, PNG and settings dialogs.
 * drawFrame copies each visible channel's samples for the shown span, reduces them to one min/max
 * column per pixel and hands them to drawChart, which picks Y scales and the labelled channel and
 * paints grid, curves and axis labels. PlotWidget turns mouse input into cursor, mark, pan and
 * zoom signals, and GraphWindow applies them to the View, only when paused for pan and zoom.
 * GraphWindow owns the GraphSettings that PlotWidget and GraphSettingsDialog reference, and a
 * timer tick redraws only when new data arrives or dirty_ is set. ModalScope counts nested dialog
 * and menu loops so that a close request deletes the window only after the last loop returns.
 */
#include "GraphWindow.h"

#include "GraphExport.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QTextStream>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace graphlib {

namespace {

// Number of equal bands for the plain grid drawn when no channel is labelled: the loop in
// drawChart draws the 7 lines between them.
constexpr int kGridY = 8;
// applyRefresh clamps the timer to this, so a refresh choice of 10 ms still ticks every 34 ms.
constexpr int kMinFrameMs = 34; // at most 30 frames a second

// For example 3 gives "COM3"; zero or a negative number gives an empty string, so the text then
// shows no port.
QString portText(int com) { return com > 0 ? QStringLiteral("COM%1").arg(com) : QString(); }

// The data range of some columns; false when they hold nothing.
bool dataRange(const std::vector<Column>& columns, double& lo, double& hi)
{
    // lo and hi are written only once a column with data is found, so on a false result they keep
    // whatever the caller put in. Columns holding (2, 5) and (-1, 3) give lo = -1, hi = 5.
    bool any = false;
    for (const Column& c : columns)
        if (c.any) {
            lo = any ? std::min(lo, c.min) : c.min;
            hi = any ? std::max(hi, c.max) : c.max;
            any = true;
        }
    return any;
}

// An automatic Y range around [lo, hi], with a margin.
std::pair<double, double> padded(double lo, double hi)
{
    // A flat or nearly flat range would make a zero-height scale, so it is widened by half a unit
    // plus 5% of the value on each side: lo = hi = 10 gives (9, 11). Otherwise 5% of the range is
    // added on each side: (0, 100) gives (-5, 105).
    if (hi - lo < 1e-12 * std::max(1.0, std::fabs(hi)))
        return {lo - 0.5 - std::fabs(lo) * 0.05, hi + 0.5 + std::fabs(hi) * 0.05};
    const double margin = (hi - lo) * 0.05;
    return {lo - margin, hi + margin};
}

} // namespace

// A background darker than mid luminance gets light grey text, a lighter one near-black text:
// black gives (235, 235, 235), white gives (20, 20, 20).
QColor readableOn(const QColor& background)
{
    // Relative luminance, as the eye weighs the three colours.
    const double l = 0.2126 * background.redF() + 0.7152 * background.greenF() + 0.0722 * background.blueF();
    return l < 0.5 ? QColor(235, 235, 235) : QColor(20, 20, 20);
}

// The top margin leaves half a text line so the top Y label is not cut; timeLines is 2 in
// wall-clock mode, where the date takes a second line under the times.
QRect plotArea(const QRect& area, const QFontMetrics& fm, int timeLines)
{
    // Room for Y labels such as "-12345.6" at the left and the time labels below.
    const int left = fm.horizontalAdvance(QStringLiteral("-88888.88")) + 8;
    const int bottom = fm.height() * std::max(1, timeLines) + 4;
    return area.adjusted(left, fm.height() / 2 + 2, -8, -bottom);
}

namespace {

// Decimals follow the tick step: step 0.1 gives 1 decimal, 0.05 gives 2, capped at 9. The 1e-9
// keeps an exact power of ten such as 0.1 from rounding up to one decimal too many. Values from a
// million up, or nonzero and below 1e-4, use 4 significant digits instead.
QString tickText(double v, double step)
{
    // As many decimals as the step needs, no more.
    const int decimals = step >= 1 ? 0 : std::min(9, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
    if (std::fabs(v) >= 1e6 || (v != 0 && std::fabs(v) < 1e-4))
        return QString::number(v, 'g', 4);
    return QString::number(v, 'f', decimals);
}

// A colour swatch with a frame that shows on any background, a white channel on white too.
void drawSwatch(QPainter& p, const QRect& r, const QColor& colour, const QColor& frame)
{
    // The frame rectangle is shrunk by one pixel so its right and bottom edges fall inside r
    // rather than one pixel beyond it.
    p.fillRect(r, colour);
    p.setPen(frame);
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.adjusted(0, 0, -1, -1));
}

} // namespace

// Wall-clock labels need a second text line for the date; elapsed seconds need one.
int timeLines(const View& view) { return view.wallClock ? 2 : 1; }

// Converts seconds since the epoch to local time of day and shows milliseconds only as finely as
// the step needs, at most 3 decimals. With step 0.01 and 789 ms the three-digit ".789" is cut to
// ".78".
QString timeOfDayText(double wallSeconds, double step)
{
    const auto ms = static_cast<qint64>(std::llround(wallSeconds * 1000.0));
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms);
    const int decimals = step >= 1 ? 0 : std::min(3, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
    QString text = at.toString(QStringLiteral("HH:mm:ss"));
    if (decimals > 0)
        text += QStringLiteral(".%1").arg(at.time().msec(), 3, 10, QChar('0')).left(decimals + 1);
    return text;
}

namespace {

// Time ticks below the plot: seconds before the right edge, or the local time of day with the
// date on a second line at the first tick and wherever it changes.
void drawTimeAxis(QPainter& p, const QRect& whole, const QRect& area, const std::function<double(double)>& wallAt,
                  const View& view, const QColor& grid, const QColor& text)
{
    const QFontMetrics fm(p.font());
    const double t0 = view.t1 - view.span;
    // Left-edge label value: with the wall clock the time of day of t0; with no origin set (NaN)
    // the axis counts seconds before the right edge, from -span to 0; otherwise seconds since the
    // origin.
    const double w0 = view.wallClock ? wallAt(t0) : std::isnan(view.origin) ? -view.span : t0 - view.origin;
    const double w1 = w0 + view.span;
    // The label width, with 16 px of space, sets how many ticks fit; the count is kept between 2
    // and 8, so an 800 px area with 100 px labels asks for 8.
    const int labelWidth =
        fm.horizontalAdvance(view.wallClock ? QStringLiteral("00:00:00.000") : QStringLiteral("-0000.00 s")) + 16;
    const auto ticks = niceTicks(w0, w1, std::clamp(area.width() / std::max(1, labelWidth), 2, 8));
    // With a single tick there is no spacing to read, so the whole span serves as the step for the
    // label precision.
    const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : view.span;
    QDate lastDate;
    for (double w : ticks) {
        // Same linear mapping as the curves: w0 lands on area.left() and w1 on the right edge.
        const int x = area.left() + static_cast<int>(std::lround((w - w0) / view.span * area.width()));
        p.setPen(grid);
        p.drawLine(x, area.top(), x, area.bottom());
        p.setPen(text);
        QString label;
        if (view.wallClock)
            label = timeOfDayText(w, step);
        else
            label = w == 0 ? QStringLiteral("0 s") : tickText(w, step) + QStringLiteral(" s");
        const int width = fm.horizontalAdvance(label);
        // Labels near either end are pushed inward so they stay whole inside the widget rather
        // than centred on their tick.
        const int left = std::clamp(x - width / 2, whole.left(), whole.right() - width);
        p.drawText(QPoint(left, area.bottom() + fm.ascent() + 3), label);
        if (view.wallClock) {
            const QDate date = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(w * 1000.0))).date();
            // lastDate starts invalid, so the first tick always gets a date; later ticks get one
            // only where the day changes.
            if (date != lastDate) {
                const QString day = date.toString(QStringLiteral("yyyy-MM-dd"));
                const int dayWidth = fm.horizontalAdvance(day);
                p.drawText(QPoint(std::clamp(x - dayWidth / 2, whole.left(), whole.right() - dayWidth),
                                  area.bottom() + fm.height() + fm.ascent() + 3),
                           day);
                lastDate = date;
            }
        }
    }
}

} // namespace

// Returns the index of the display channel whose scale labels the Y axis, as chosen by drawChart.
int drawFrame(QPainter& p, const QRect& whole, const Store& store, const GraphSettings& s, const View& view)
{
    const QRect area = plotArea(whole, QFontMetrics(p.font()), timeLines(view));
    const double t0 = view.t1 - view.span;
    std::vector<ChartChannel> shown;
    std::vector<double> times, values;
    for (int i = 0; i < static_cast<int>(s.channels.size()); ++i) {
        const DisplayChannel& d = s.channels[static_cast<std::size_t>(i)];
        // Hidden display channels and ones not bound to any source are left out of the chart
        // entirely.
        if (!d.visible || d.source < 0)
            continue;
        const auto source = store.source(d.source);
        // A bound source index can have gone from the store; such a channel is skipped for this
        // frame.
        if (!source)
            continue;
        // times and values are reused for every channel; decimate reduces them to one column per
        // pixel of plot width before the next channel overwrites them.
        source->copy(d.channel, t0, view.t1, times, values);
        // A source that has samples, in view or not, keeps the axis: blocks that leave a short span
        // empty for a moment do not move it.
        shown.push_back(
            {i, unitOfChannel(d.name), decimate(times, values, t0, view.t1, area.width()), source->newest() >= 0});
    }
    // The wall-clock callback lets the time axis turn store times into times of day.
    const int labelled = drawChart(p, whole, s, view, shown, [&store](double t) { return store.wallAt(t); });
    // The markers that programs set (alarms): a red line at their time with their text at its top.
    p.save();
    p.setClipRect(area);
    // Markers outside the visible span are skipped; the rest use the same time-to-x mapping as the
    // axis, clipped to the plot.
    for (const Marker& m : store.markers()) {
        if (m.t < t0 || m.t > view.t1)
            continue;
        const int x = area.left() + static_cast<int>(std::lround((m.t - t0) / view.span * area.width()));
        p.setPen(QPen(QColor(255, 0, 0), 1));
        p.drawLine(x, area.top(), x, area.bottom());
        p.drawText(x + 3, area.top() + QFontMetrics(p.font()).ascent() + 2, QString::fromStdString(m.text));
    }
    p.restore();
    return labelled;
}

// Takes columns already reduced per pixel, so it can also draw charts whose data do not come from
// a Store; returns the labelled channel index.
int drawChart(QPainter& p, const QRect& whole, const GraphSettings& s, const View& view,
              const std::vector<ChartChannel>& channels, const std::function<double(double)>& wallAt)
{
    const QFontMetrics fm(p.font());
    const QRect area = plotArea(whole, fm, timeLines(view));
    const QColor text = readableOn(s.back);
    p.fillRect(whole, s.back);
    // First the ranges of every shown channel, so that automatic scales can be shared by all
    // channels of one unit of measure; then the lines.
    struct Shown {
        // Display channel index into s.channels.
        int index;
        std::string unit;
        // Refers to the caller's columns; the entries live only within this call.
        const std::vector<Column>& columns;
        bool hasData;
        // The Y range finally used to draw this channel, set in the second pass below.
        double lo = 0, hi = 1;
    };
    std::vector<Shown> shown;
    // Channels without a unit get a key of their own ("#" and their index) so they never share a
    // scale with each other.
    std::map<std::string, std::pair<double, double>> autoRanges; // unit -> data range of its automatic channels
    for (const ChartChannel& c : channels) {
        const int i = c.index;
        const DisplayChannel& d = s.channels[static_cast<std::size_t>(i)];
        Shown entry{i, c.unit, c.columns, c.hasData};
        double lo = 0, hi = 0;
        // Only automatic-scale channels with data in view widen their unit's range. Two "V"
        // channels spanning (0, 2) and (1, 5) share (0, 5), padded to (-0.25, 5.25).
        if (d.autoY && dataRange(entry.columns, lo, hi)) {
            const std::string key = entry.unit.empty() ? "#" + std::to_string(i) : entry.unit;
            auto [it, fresh] = autoRanges.try_emplace(key, lo, hi);
            if (!fresh)
                it->second = {std::min(it->second.first, lo), std::max(it->second.second, hi)};
        }
        shown.push_back(entry);
    }
    // Fixed channels take yMin and yMax as set; an automatic channel with nothing in view falls
    // back to 0..1.
    for (Shown& e : shown) {
        const DisplayChannel& d = s.channels[static_cast<std::size_t>(e.index)];
        e.lo = d.yMin;
        e.hi = d.yMax;
        if (d.autoY) {
            const auto it = autoRanges.find(e.unit.empty() ? "#" + std::to_string(e.index) : e.unit);
            std::tie(e.lo, e.hi) =
                it == autoRanges.end() ? std::make_pair(0.0, 1.0) : padded(it->second.first, it->second.second);
        }
    }
    // The labelled channel.
    std::vector<std::pair<int, bool>> candidates;
    // A channel counts as having data if its source has any samples at all or any column in view
    // holds data.
    for (const Shown& e : shown)
        candidates.emplace_back(e.index, e.hasData || std::any_of(e.columns.begin(), e.columns.end(),
                                                                  [](const Column& c) { return c.any; }));
    // When no shown entry has the returned index, axis stays null and the plain eight-band grid is
    // drawn instead of labelled ticks.
    const int axisIndex = pickAxisChannel(view.axisChannel, candidates);
    const Shown* axis = nullptr;
    for (const Shown& e : shown)
        if (e.index == axisIndex)
            axis = &e;

    // Grid and labels: time ticks below, the labelled channel's values at the left.
    p.setPen(QPen(s.grid, 1, Qt::SolidLine));
    drawTimeAxis(p, whole, area, wallAt, view, s.grid, text);
    if (axis) {
        // About one tick per two text lines, never fewer than 3: a 400 px area with 16 px text
        // asks for 12.
        const auto ticks = niceTicks(axis->lo, axis->hi, std::max(3, area.height() / (2 * fm.height())));
        const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : axis->hi - axis->lo;
        for (double v : ticks) {
            // lo maps to the bottom edge and hi to the top, the same mapping yOf uses for the
            // curves.
            const int y =
                area.bottom() - static_cast<int>(std::lround((v - axis->lo) / (axis->hi - axis->lo) * area.height()));
            p.setPen(s.grid);
            p.drawLine(area.left(), y, area.right(), y);
            p.setPen(text);
            const QString label = tickText(v, step);
            // Labels are right-aligned in the left margin, 4 px short of the plot edge.
            p.drawText(QRect(whole.left(), y - fm.height() / 2, area.left() - whole.left() - 4, fm.height()),
                       Qt::AlignRight | Qt::AlignVCenter, label);
        }
    } else {
        for (int i = 1; i < kGridY; ++i) {
            const int y = area.top() + area.height() * i / kGridY;
            p.setPen(s.grid);
            p.drawLine(area.left(), y, area.right(), y);
        }
    }
    p.setPen(s.grid);
    p.setBrush(Qt::NoBrush);
    // The frame is drawn after the grid lines so they do not cover it.
    p.drawRect(area.adjusted(0, 0, -1, -1));

    QPolygonF line;
    p.save();
    // Clipping keeps curves that leave their Y range from spilling into the label margins.
    p.setClipRect(area);
    for (const Shown& e : shown) {
        const DisplayChannel& d = s.channels[static_cast<std::size_t>(e.index)];
        // Pixels per unit of this channel's own range, so each channel fills the height by its own
        // scale.
        const double scale = area.height() / (e.hi - e.lo);
        auto yOf = [&](double v) { return area.bottom() - (v - e.lo) * scale; };
        line.clear();
        // Column x sits at pixel area.left() + x.
        for (int x = 0; x < static_cast<int>(e.columns.size()); ++x) {
            const Column& c = e.columns[static_cast<std::size_t>(x)];
            // Empty columns add no point, so the polyline joins the neighbouring columns across a
            // gap.
            if (!c.any)
                continue;
            // Every column keeps its min and max: the envelope of what fell into it.
            line << QPointF(area.left() + x, yOf(c.min));
            // A column whose min equals its max adds only one point.
            if (c.max != c.min)
                line << QPointF(area.left() + x, yOf(c.max));
        }
        // The rim is drawn only when haloFor returns a valid colour for this curve on this
        // background.
        if (const QColor halo = haloFor(d.colour, s.back); halo.isValid()) {
            // A dark curve on a dark background (or a light one on light) gets a rim that stands out.
            p.setPen(QPen(halo, d.width));
            // A rim above and below: the envelope's columns are vertical runs already.
            for (const QPointF shift : {QPointF(0, -1), QPointF(0, 1)}) {
                // The same polyline is drawn one pixel up and one pixel down, before the curve
                // itself so the curve stays on top.
                p.translate(shift);
                p.drawPolyline(line);
                p.translate(-shift);
            }
        }
        p.setPen(QPen(d.colour, d.width));
        p.drawPolyline(line);
    }
    p.restore();
    if (axis) {
        // Whose scale the labels are: the channel's swatch, number and unit, in the text colour.
        const DisplayChannel& d = s.channels[static_cast<std::size_t>(axis->index)];
        // The swatch is a square one text line high, less 2 px, at the top left of the plot.
        const QRect swatch(area.left() + 6, area.top() + 4, fm.height() - 2, fm.height() - 2);
        // A patch of background six text lines wide is painted first so grid lines and curves do
        // not run through the label.
        p.fillRect(QRect(swatch.topLeft(), QSize(fm.height() * 6, fm.height())).adjusted(-2, -2, 2, 1), s.back);
        const QColor halo = haloFor(d.colour, s.back);
        drawSwatch(p, swatch, d.colour, halo.isValid() ? halo : text);
        p.setPen(text);
        // Display channels are shown numbered from 1.
        p.drawText(QPoint(swatch.right() + 5, swatch.top() + fm.ascent() - 1),
                   QStringLiteral("CH%1 %2").arg(axis->index + 1).arg(QString::fromStdString(axis->unit)));
    }
    return axisIndex;
}

// Captures store and settings by reference, so both must outlive the widget; each paint draws from
// their current state.
PlotWidget::PlotWidget(const Store& store, const GraphSettings& settings, QWidget* parent)
    : PlotWidget(
          [&store, &settings](QPainter& p, const QRect& r, const View& v) { drawFrame(p, r, store, settings, v); },
          settings, parent)
{}

// The opaque-paint flag lets Qt skip erasing the background, since the painter is expected to fill
// the whole rect; mouse tracking delivers moves without a pressed button, which drive the cursor
// read-out.
PlotWidget::PlotWidget(Painter draw, const GraphSettings& settings, QWidget* parent)
    : QWidget(parent), draw_(std::move(draw)), settings_(settings)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setMinimumSize(320, 200);
}

// Same plot rectangle as drawChart computes, so mouse positions map onto the drawn curves as long
// as the painter uses the widget's font.
QRect PlotWidget::area() const { return plotArea(rect(), fontMetrics(), timeLines(view_)); }

double PlotWidget::timeAt(int x) const
{
    const QRect a = area();
    // x at area.left() gives t1 - span, at the right edge t1; the max guards a zero-width area.
    return view_.t1 - view_.span + view_.span * (x - a.left()) / std::max(1, a.width());
}

int PlotWidget::xAt(double t) const
{
    const QRect a = area();
    // Inverse of timeAt: t1 - span maps to area.left().
    return a.left() + static_cast<int>(std::lround((t - (view_.t1 - view_.span)) / view_.span * a.width()));
}

// A negative cursorX_ means the mouse is outside the widget; NaN tells callers there is no cursor.
double PlotWidget::cursorTime() const { return cursorX_ < 0 ? std::nan("") : timeAt(cursorX_); }

void PlotWidget::clearMarks()
{
    marks_.clear();
    update();
    // The window recomputes statistics on this signal.
    emit marksChanged();
}

void PlotWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The chart comes first; marks and cursor are overlaid on it.
    draw_(p, rect(), view_);
    const QRect a = area();
    const QColor ink = readableOn(settings_.back);
    // The two marks of a statistics span, then the cursor line.
    for (double t : marks_) {
        const int x = xAt(t);
        // Marks scrolled out of the plot area are not drawn.
        if (x >= a.left() && x <= a.right()) {
            p.setPen(QPen(ink, 1, Qt::DashLine));
            p.drawLine(x, a.top(), x, a.bottom());
        }
    }
    if (cursorX_ >= a.left() && cursorX_ <= a.right()) {
        p.setPen(QPen(ink, 1, Qt::DotLine));
        p.drawLine(cursorX_, a.top(), cursorX_, a.bottom());
    }
}

void PlotWidget::mouseMoveEvent(QMouseEvent* e)
{
    const int x = static_cast<int>(e->position().x());
    // dragX_ is non-negative only between a left press and its release. Once the mouse strays over
    // 3 px from the press point, the release is no longer treated as a click.
    if (dragX_ >= 0) {
        if (std::abs(x - pressX_) > 3)
            dragged_ = true;
        // Dragging right moves back in time: with a 10 s span over 500 px, a 50 px move emits -1
        // s.
        emit panned(-(x - dragX_) * view_.span / std::max(1, area().width()));
        // Updating the drag origin makes each event emit only the movement since the last one.
        dragX_ = x;
    }
    cursorX_ = x;
    update();
    emit cursorMoved(timeAt(x));
}

void PlotWidget::leaveEvent(QEvent*)
{
    // Hides the cursor line and sends NaN so the read-out clears.
    cursorX_ = -1;
    update();
    emit cursorMoved(std::nan(""));
}

void PlotWidget::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        // pressX_ stays fixed for the click test while dragX_ follows the mouse.
        dragX_ = pressX_ = static_cast<int>(e->position().x());
        dragged_ = false;
    } else if (e->button() == Qt::RightButton) {
        // A right click drops both statistics marks.
        clearMarks();
    }
}

void PlotWidget::mouseReleaseEvent(QMouseEvent* e)
{
    // A click that did not drag sets a mark; two marks bound the statistics' span.
    if (e->button() == Qt::LeftButton && dragX_ >= 0 && !dragged_) {
        // A third click starts a new pair instead of adding a third mark.
        if (marks_.size() >= 2)
            marks_.clear();
        marks_.push_back(timeAt(static_cast<int>(e->position().x())));
        update();
        emit marksChanged();
    }
    // Any button release ends a drag.
    dragX_ = -1;
}

void PlotWidget::wheelEvent(QWheelEvent* e)
{
    // Wheel up zooms in to 80% of the span, wheel down out to 125%; the window applies this only
    // while paused.
    const double factor = e->angleDelta().y() > 0 ? 0.8 : 1.25;
    emit zoomed(factor, timeAt(static_cast<int>(e->position().x())));
}

// Stacks the control bar on top, plot and legend side by side in the middle taking all spare
// height, then the below widgets in order; the layout is installed on window.
void layOutChart(QWidget* window, QLayout* bar, QWidget* plot, QWidget* legend, std::initializer_list<QWidget*> below)
{
    auto* middle = new QHBoxLayout;
    middle->addWidget(plot, 1);
    middle->addWidget(legend);
    auto* layout = new QVBoxLayout(window);
    layout->addLayout(bar);
    layout->addLayout(middle, 1);
    for (QWidget* w : below)
        layout->addWidget(w);
}

QLabel* readoutLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long read-out never widens the window: it is cut at the window's edge.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // A fixed height from the size hint keeps the row reserved even while the label is empty.
    label->setMinimumHeight(label->sizeHint().height());
    return label;
}

// Counts a dialog or menu of the window that runs a loop of its own; when the last one has
// returned after a close request, the window goes.
class GraphWindow::ModalScope {
public:
    // Each scope adds one to the window's count of running nested loops.
    explicit ModalScope(GraphWindow& window) : window_(window) { ++window_.modalDepth_; }
    ~ModalScope()
    {
        // Only the outermost scope to end, after requestClose, schedules the deletion; deleteLater
        // waits for control to return to the event loop.
        if (--window_.modalDepth_ == 0 && window_.closing_)
            window_.deleteLater();
    }
    // Copying would count one loop twice on destruction.
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;

private:
    GraphWindow& window_;
};

// plot_ receives a reference to settings_, so every later change to settings_ shows at the next
// paint. Span and refresh choices carry millisecond values as item data.
GraphWindow::GraphWindow(Store& store, std::string stateFile, QWidget* parent)
    : QWidget(parent), store_(store), stateFile_(std::move(stateFile)), settings_(loadSettings(stateFile_))
{
    setWindowTitle(QStringLiteral("グラフ表示"));
    plot_ = new PlotWidget(store_, settings_, this);
    spanBox_ = new QComboBox(this);
    for (const Choice& c : settings_.spans)
        spanBox_->addItem(c.name, c.value);
    // Current indexes are set before the signals are connected below, so construction does not
    // fire the handlers.
    spanBox_->setCurrentIndex(settings_.spanIndex);
    refreshBox_ = new QComboBox(this);
    for (const Choice& c : settings_.refreshes)
        refreshBox_->addItem(c.name, c.value);
    refreshBox_->setCurrentIndex(settings_.refreshIndex);
    clockBox_ = new QComboBox(this);
    clockBox_->addItems({QStringLiteral("経過秒"), QStringLiteral("時刻")});
    clockBox_->setCurrentIndex(settings_.wallClock ? 1 : 0);
    pauseButton_ = new QPushButton(QStringLiteral("一時停止"), this);
    pauseButton_->setCheckable(true);
    statsButton_ = new QPushButton(QStringLiteral("統計"), this);
    statsButton_->setCheckable(true);
    auto* settingsButton = new QPushButton(QStringLiteral("設定"), this);
    auto* csvButton = new QPushButton(QStringLiteral("CSV保存"), this);
    auto* pngButton = new QPushButton(QStringLiteral("PNG保存"), this);
    auto* viewButton = new QPushButton(QStringLiteral("記録を開く"), this);
    viewButton->setToolTip(QStringLiteral("保存した記録 (CSV) を qmx-view で表示します"));
    legend_ = new QListWidget(this);
    legend_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    legend_->setContextMenuPolicy(Qt::CustomContextMenu);
    legend_->setToolTip(QStringLiteral("クリック: 縦軸のチャンネル　右クリック: 表示するユニットの変更"));
    cursor_ = readoutLabel(this);
    statsBox_ = new StatisticsPanel(this);

    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(QStringLiteral("時間軸"), this));
    bar->addWidget(spanBox_);
    bar->addWidget(new QLabel(QStringLiteral("更新"), this));
    bar->addWidget(refreshBox_);
    bar->addWidget(new QLabel(QStringLiteral("横軸"), this));
    bar->addWidget(clockBox_);
    bar->addWidget(pauseButton_);
    bar->addStretch();
    bar->addWidget(statsButton_);
    bar->addWidget(settingsButton);
    bar->addWidget(csvButton);
    bar->addWidget(pngButton);
    bar->addWidget(viewButton);
    layOutChart(this, bar, plot_, legend_, {cursor_, statsBox_});

    // A new span in milliseconds becomes the view span in seconds and is kept in settings.
    connect(spanBox_, &QComboBox::currentIndexChanged, this, [this](int i) {
        settings_.spanIndex = i;
        View v = plot_->view();
        v.span = spanBox_->itemData(i).toInt() / 1000.0;
        plot_->setView(v);
        dirty_ = true;
    });
    connect(refreshBox_, &QComboBox::currentIndexChanged, this, [this](int i) {
        settings_.refreshIndex = i;
        applyRefresh();
    });
    // Index 1 is the time-of-day choice, 0 elapsed seconds.
    connect(clockBox_, &QComboBox::currentIndexChanged, this, [this](int i) { setWallClock(i == 1); });
    connect(pauseButton_, &QPushButton::toggled, this, &GraphWindow::setPaused);
    connect(statsButton_, &QPushButton::toggled, this, &GraphWindow::setStatisticsShown);
    connect(settingsButton, &QPushButton::clicked, this, &GraphWindow::openSettings);
    connect(csvButton, &QPushButton::clicked, this, [this] {
        const QString path = askExportPath(QStringLiteral("CSV保存"), QStringLiteral("CSV (*.csv)"), "csv");
        if (!path.isEmpty())
            exportCsv(path);
    });
    connect(pngButton, &QPushButton::clicked, this, [this] {
        const QString path = askExportPath(QStringLiteral("PNG保存"), QStringLiteral("PNG (*.png)"), "png");
        if (!path.isEmpty())
            exportPng(path);
    });
    connect(viewButton, &QPushButton::clicked, this, &GraphWindow::openLog);
    // Legend rows follow display channel order, so the row number is the display channel index.
    connect(legend_, &QListWidget::currentRowChanged, this, [this](int row) {
        // The user's pick of the labelled channel; kept across restarts.
        settings_.axisChannel = row;
        View v = plot_->view();
        v.axisChannel = row;
        plot_->setView(v);
        dirty_ = true;
    });
    connect(legend_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        // Each legend item stores its display channel index under Qt::UserRole.
        const int i = item->data(Qt::UserRole).toInt();
        settings_.channels[static_cast<std::size_t>(i)].visible = item->checkState() == Qt::Checked;
        dirty_ = true;
    });
    connect(legend_, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (QListWidgetItem* item = legend_->itemAt(at))
            showBindingMenu(item->data(Qt::UserRole).toInt(), legend_->viewport()->mapToGlobal(at));
    });
    connect(plot_, &PlotWidget::cursorMoved, this, [this] { showCursor(); });
    connect(plot_, &PlotWidget::marksChanged, this, [this] { updateStatistics(); });
    // Zoom keeps the time under the mouse at the same x: span 10, t1 110, at 105 and factor 0.8
    // give span 8 and t1 109, so 105 stays mid-plot. The span stays between 0.01 s and an hour.
    connect(plot_, &PlotWidget::zoomed, this, [this](double factor, double at) {
        if (!paused_)
            return;
        View v = plot_->view();
        const double span = std::clamp(v.span * factor, 0.01, 3600.0);
        // Keep the time under the mouse where it is.
        const double right = at + (v.t1 - at) * span / v.span;
        v.t1 = right;
        v.span = span;
        plot_->setView(v);
        dirty_ = true;
    });
    // Pans only while paused; live, each tick would reset the right edge anyway.
    connect(plot_, &PlotWidget::panned, this, [this](double seconds) {
        if (!paused_)
            return;
        View v = plot_->view();
        v.t1 += seconds;
        plot_->setView(v);
        dirty_ = true;
    });

    // The first view ends now and uses the stored span, axis channel and clock mode.
    View v;
    v.span = settings_.spans[static_cast<std::size_t>(settings_.spanIndex)].value / 1000.0;
    v.t1 = nowSeconds();
    v.axisChannel = settings_.axisChannel;
    v.wallClock = settings_.wallClock;
    plot_->setView(v);
    statsButton_->setChecked(settings_.statistics);
    statsBox_->setVisible(settings_.statistics);
    // An empty stored geometry means no earlier session; the window then opens at 960 by 540.
    if (!settings_.window.isEmpty())
        setGeometry(settings_.window);
    else
        resize(960, 540);
    // Channels are bound and the legend filled before the first tick draws.
    rebind();
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &GraphWindow::tick);
    // Starts the timer; ticks begin once the event loop runs.
    applyRefresh();
}

// After requestClose the state is already saved and closing_ is set, so it is not saved twice.
GraphWindow::~GraphWindow()
{
    if (!closing_)
        saveState();
}

void GraphWindow::applyRefresh()
{
    // start restarts a running timer with the new interval.
    const int ms = settings_.refreshes[static_cast<std::size_t>(settings_.refreshIndex)].value;
    timer_.start(std::max(ms, kMinFrameMs));
}

void GraphWindow::setPaused(bool paused)
{
    paused_ = paused;
    // Keeps the button in step when pausing comes from code rather than the button.
    pauseButton_->setChecked(paused);
    pauseButton_->setText(paused ? QStringLiteral("再開") : QStringLiteral("一時停止"));
    // Resuming restores the span chosen in the span box, dropping any zoom; the right edge follows
    // the data again at the next tick that sees new data.
    if (!paused) {
        View v = plot_->view();
        v.span = spanBox_->currentData().toInt() / 1000.0;
        plot_->setView(v);
    }
    dirty_ = true;
}

void GraphWindow::setWallClock(bool wallClock)
{
    settings_.wallClock = wallClock;
    // A combo box emits no change signal when set to its current index, so calling this from the
    // combo handler does not loop.
    clockBox_->setCurrentIndex(wallClock ? 1 : 0);
    View v = plot_->view();
    v.wallClock = wallClock;
    plot_->setView(v);
    dirty_ = true;
    // The read-out's time format depends on the clock mode.
    showCursor();
}

void GraphWindow::setStatisticsShown(bool shown)
{
    settings_.statistics = shown;
    // As with the clock box, setting the current state emits no toggle, so this does not recurse.
    statsButton_->setChecked(shown);
    statsBox_->setVisible(shown);
    // Recomputes the table on showing; when hidden, updateStatistics returns after restarting its
    // clock.
    updateStatistics();
}

void GraphWindow::setSaveFolder(const QString& folder) { saveFolder_ = folder; }

// Folders that no longer exist are passed over; an empty result leaves the file dialog at its
// default folder.
QString GraphWindow::exportFolder() const
{
    // The last folder used; before any, the program's save folder.
    for (const QString& folder : {settings_.exportFolder, saveFolder_})
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return folder;
    return {};
}

void GraphWindow::tick()
{
    const auto sources = store_.sources();
    // A changed layout generation rebinds display channels to the store's current sources.
    if (const uint64_t layout = store_.layoutGeneration(); layout != knownLayout_) {
        knownLayout_ = layout;
        rebind();
    }
    const uint64_t generation = store_.generation();
    // Paused, new data changes nothing on screen; live, it moves the chart.
    const bool newData = !paused_ && generation != drawnGeneration_;
    // Nothing new and nothing dirty: no repaint, no read-out or table update.
    if (!newData && !dirty_)
        return; // nothing changed: no frame
    if (newData) {
        // Live: the right edge is the newest sample of all sources.
        double newest = -1;
        for (const auto& s : sources)
            newest = std::max(newest, s->newest());
        View v = plot_->view();
        // No source with samples yet leaves the right edge at the current time.
        v.t1 = newest > 0 ? newest : nowSeconds();
        plot_->setView(v);
        // Recording the generation means the same data does not cause another frame.
        drawnGeneration_ = generation;
    }
    dirty_ = false;
    ++frames_;
    plot_->update();
    // The data under a cursor that stands still changes as the chart moves, so the read-out is
    // refreshed too.
    showCursor();
    // The table follows the data a few times a second, not at every frame.
    if (statsBox_->isVisible() && statsClock_.elapsed() >= 250)
        updateStatistics();
}

// Gathers every source's info, lets assignChannels bind display channels to them, then rebuilds
// the legend and forces a frame.
void GraphWindow::rebind()
{
    std::vector<SourceInfo> infos;
    for (const auto& s : store_.sources())
        infos.push_back(s->info());
    assignChannels(settings_.channels, infos);
    updateLegend();
    dirty_ = true;
}

// Pairs each channel name with its source's handle; showBindingMenu shows and binds that handle as
// the port number. Channels beyond the names list are left out.
std::vector<std::pair<std::string, int>> GraphWindow::sourceChoices() const
{
    std::vector<std::pair<std::string, int>> choices;
    for (const auto& s : store_.sources()) {
        const SourceInfo info = s->info();
        for (int c = 0; c < info.channels && c < static_cast<int>(info.names.size()); ++c)
            choices.emplace_back(info.names[static_cast<std::size_t>(c)], info.handle);
    }
    return choices;
}

void GraphWindow::bindChannel(int display, const std::string& name, int com)
{
    // rebind follows so source indexes and the legend match the new binding.
    moveChannel(settings_.channels, display, name, com);
    rebind();
}

void GraphWindow::showBindingMenu(int display, const QPoint& at)
{
    // The guard turns null if the menu is destroyed while its loop runs, in which case the delete
    // below does nothing.
    QPointer<QMenu> guard(new QMenu(this));
    QMenu& menu = *guard;
    // Display channels are numbered from 1 for the user.
    menu.addSection(QStringLiteral("CH%1 に表示するユニット").arg(display + 1));
    for (const auto& [name, com] : sourceChoices()) {
        QAction* action = menu.addAction(QStringLiteral("%1 (%2)").arg(QString::fromStdString(name), portText(com)));
        const DisplayChannel& d = settings_.channels[static_cast<std::size_t>(display)];
        action->setCheckable(true);
        // The entry matching the current binding by name and port is shown checked.
        action->setChecked(d.name == name && d.com == com);
        connect(action, &QAction::triggered, this, [this, display, name, com] { bindChannel(display, name, com); });
    }
    // The section header is itself an action, so one action means no source entries.
    if (menu.actions().size() <= 1)
        menu.addAction(QStringLiteral("接続されたユニットがありません"))->setEnabled(false);
    {
        // The scope spans the menu's loop, so a close request during it waits until exec returns.
        ModalScope scope(*this);
        menu.exec(at);
    }
    delete guard.data();
}

void GraphWindow::updateLegend()
{
    // Blocks the signals while rebuilding, so clearing, adding and restoring the current row do
    // not run the handlers that write settings and mark the chart dirty.
    const QSignalBlocker block(legend_);
    legend_->clear();
    for (int i = 0; i < kDisplayChannels; ++i) {
        const DisplayChannel& d = settings_.channels[static_cast<std::size_t>(i)];
        QString text = QStringLiteral("CH%1").arg(i + 1);
        if (!d.name.empty())
            text += QStringLiteral(" %1 (%2)").arg(QString::fromStdString(d.name), portText(d.com));
        // A channel with a name but no source index is bound in settings but has no matching
        // source now.
        if (!d.name.empty() && d.source < 0)
            text += QStringLiteral(" 未接続");
        auto* item = new QListWidgetItem(text, legend_);
        item->setData(Qt::UserRole, i);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(d.visible ? Qt::Checked : Qt::Unchecked);
        // One icon per colour is kept in swatches_ and reused across rebuilds.
        QIcon& icon = swatches_[d.colour.rgba()];
        if (icon.isNull()) {
            QPixmap swatch(12, 12);
            swatch.fill(Qt::transparent);
            QPainter p(&swatch);
            drawSwatch(p, swatch.rect(), d.colour, QColor(60, 60, 60));
            p.end();
            icon = QIcon(swatch);
        }
        item->setIcon(icon);
    }
    // Restores the labelled channel's row while signals are still blocked.
    if (settings_.axisChannel >= 0)
        legend_->setCurrentRow(settings_.axisChannel);
    // As wide as its longest entry: names and ports are read whole.
    legend_->setFixedWidth(legend_->sizeHintForColumn(0) + 2 * legend_->frameWidth() +
                           legend_->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4);
}

template <class F>
void GraphWindow::forShownChannels(double t0, double t1, F&& f) const
{
    std::vector<double> times, values;
    for (int i = 0; i < kDisplayChannels; ++i) {
        const DisplayChannel& d = settings_.channels[static_cast<std::size_t>(i)];
        if (!d.visible || d.source < 0)
            continue;
        if (const auto source = store_.source(d.source)) {
            source->copy(d.channel, t0, t1, times, values);
            f(i, d, times, values);
        }
    }
}

QString GraphWindow::timeText(double t) const
{
    const View& v = plot_->view();
    // Time of day to the millisecond, as the 0.001 step gives 3 decimals.
    if (v.wallClock)
        return timeOfDayText(store_.wallAt(t), 0.001);
    // Otherwise seconds relative to the right edge: t1 - 2.5 gives "-2.500 s".
    return QStringLiteral("%1 s").arg(t - v.t1, 0, 'f', 3);
}

void GraphWindow::showCursor()
{
    // NaN when the mouse is outside the plot widget.
    const double t = plot_->cursorTime();
    if (std::isnan(t)) {
        if (!cursor_->text().isEmpty())
            cursor_->clear(); // the mouse is not over the chart (an empty label is left alone: no relayout)
        return;
    }
    QString text = QStringLiteral("時刻 %1").arg(timeText(t));
    forShownChannels(
        t - plot_->view().span, t, [&](int i, const DisplayChannel& d, const auto& times, const auto& values) {
            // The last sample at or before the cursor.
            const auto it = std::upper_bound(times.begin(), times.end(), t);
            // A channel with no sample at or before the cursor is left out of the read-out.
            if (it == times.begin())
                return;
            const double value = values[static_cast<std::size_t>(it - times.begin() - 1)];
            const QString unit = QString::fromStdString(unitOfChannel(d.name));
            text +=
                QStringLiteral("   CH%1 %2%3").arg(i + 1).arg(value, 0, 'g', 7).arg(unit.isEmpty() ? "" : " " + unit);
        });
    cursor_->setText(text);
}

QString GraphWindow::cursorText() const { return cursor_->text(); }

// Two marks in either order bound the span, so marks at 12 and 8 give (8, 12); otherwise the
// visible span is used.
std::pair<double, double> GraphWindow::statisticsSpan() const
{
    const auto& marks = plot_->marks();
    if (marks.size() == 2)
        return {std::min(marks[0], marks[1]), std::max(marks[0], marks[1])};
    const View& v = plot_->view();
    return {v.t1 - v.span, v.t1};
}

void GraphWindow::updateStatistics()
{
    // The clock restarts even when the panel is hidden, so tick's 250 ms spacing counts from here.
    statsClock_.start();
    if (!statsBox_->isVisible())
        return;
    const auto [t0, t1] = statisticsSpan();
    std::vector<StatisticsPanel::Row> rows;
    forShownChannels(t0, t1, [&](int i, const DisplayChannel& d, const auto& times, const auto& values) {
        rows.push_back({QStringLiteral("CH%1 %2 (%3)").arg(i + 1).arg(QString::fromStdString(d.name), portText(d.com)),
                        QString::fromStdString(unitOfChannel(d.name)), channelStats(times, values, t0, t1)});
    });
    // The flag selects the heading for between marks or for the visible span.
    statsBox_->show(plot_->marks().size() == 2, timeText(t0), timeText(t1), rows);
}

QTableWidget* GraphWindow::statisticsTable() const { return statsBox_->table(); }

QString GraphWindow::statisticsText() const { return statsBox_->text(); }

StatisticsPanel::StatisticsPanel(QWidget* parent) : QWidget(parent)
{
    // Nine columns: channel, unit, count, min, max, mean, standard deviation, first and last
    // value.
    table_ = new QTableWidget(0, 9, this);
    table_->setHorizontalHeaderLabels({QStringLiteral("チャンネル"), QStringLiteral("単位"), QStringLiteral("個数"),
                                       QStringLiteral("最小"), QStringLiteral("最大"), QStringLiteral("平均"),
                                       QStringLiteral("標準偏差"), QStringLiteral("最初"), QStringLiteral("最後")});
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // The channel column fits its text; the others share the remaining width.
    table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    span_ = new QLabel(this);
    auto* copy = new QPushButton(QStringLiteral("コピー"), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    bar->addWidget(span_, 1);
    bar->addWidget(copy);
    layout->addLayout(bar);
    layout->addWidget(table_);
    // The copy button puts the same tab-separated text as text() on the clipboard.
    connect(copy, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(text()); });
}

void StatisticsPanel::show(bool betweenMarks, const QString& from, const QString& to, const std::vector<Row>& rows)
{
    span_->setText(QStringLiteral("%1: %2 ～ %3")
                       .arg(betweenMarks ? QStringLiteral("マーク間") : QStringLiteral("表示範囲"), from, to));
    table_->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const Row& row = rows[static_cast<std::size_t>(r)];
        const ChannelStats& st = row.stats;
        // With no samples the statistics cells stay blank; only the count shows 0.
        auto number = [&](double v) { return st.count ? QString::number(v, 'g', 7) : QString(); };
        const QStringList cells = {row.channel,       row.unit,         QString::number(st.count),
                                   number(st.min),    number(st.max),   number(st.mean),
                                   number(st.stddev), number(st.first), number(st.last)};
        for (int c = 0; c < cells.size(); ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            // Columns from the count on are numbers and are aligned right.
            if (c >= 2)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table_->setItem(r, c, item);
        }
    }
    // Tall enough for every row, without a scroll bar for the usual few channels.
    int height = table_->horizontalHeader()->height() + 2 * table_->frameWidth();
    for (int r = 0; r < table_->rowCount(); ++r)
        height += table_->rowHeight(r);
    // The height covers header, frame and every row, capped at 12 text lines; beyond that the
    // table scrolls.
    table_->setFixedHeight(std::min(height, 12 * fontMetrics().height()));
}

// The header first, then each row; a missing cell becomes an empty field.
QString StatisticsPanel::text() const
{
    std::vector<QStringList> rows;
    QStringList header;
    for (int c = 0; c < table_->columnCount(); ++c)
        header << table_->horizontalHeaderItem(c)->text();
    rows.push_back(header);
    for (int r = 0; r < table_->rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < table_->columnCount(); ++c)
            row << (table_->item(r, c) ? table_->item(r, c)->text() : QString());
        rows.push_back(row);
    }
    return tabSeparated(rows);
}

// One column per shown channel, headed by name, port, channel and unit, over the samples in [t0,
// t1].
std::vector<ExportColumn> GraphWindow::exportColumns(double t0, double t1) const
{
    std::vector<ExportColumn> columns;
    forShownChannels(t0, t1, [&](int, const DisplayChannel& d, const auto& times, const auto& values) {
        columns.push_back({columnHeader(QString::fromStdString(d.name), d.com, d.channel,
                                        QString::fromStdString(unitOfChannel(d.name))),
                           times, values});
    });
    return columns;
}

// Writes only the visible span; false when the file cannot be opened or a write error is left on
// it.
bool GraphWindow::exportCsv(const QString& path) const
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream out(&file);
    const View& v = plot_->view();
    // The wall-clock callback lets the CSV carry times of day as well as store times.
    writeWideCsv(out, exportColumns(v.t1 - v.span, v.t1), v.t1 - v.span, v.t1,
                 [this](double t) { return store_.wallAt(t); });
    out.flush();
    return file.error() == QFile::NoError;
}

// The image is the plot widget's size plus a strip below; the legend rows are counted first so the
// image can be made tall enough.
QImage GraphWindow::exportImage() const
{
    // The chart as it is shown, then a strip with the time span and the legend of the shown channels.
    const QSize size = plot_->size();
    const QFontMetrics fm(font());
    const View& v = plot_->view();
    struct Entry {
        QColor colour;
        QString text;
    };
    std::vector<Entry> entries;
    for (int i = 0; i < kDisplayChannels; ++i) {
        const DisplayChannel& d = settings_.channels[static_cast<std::size_t>(i)];
        if (!d.visible || d.source < 0)
            continue;
        const QString unit = QString::fromStdString(unitOfChannel(d.name));
        entries.push_back({d.colour, QStringLiteral("CH%1 %2 (%3)%4")
                                         .arg(i + 1)
                                         .arg(QString::fromStdString(d.name), portText(d.com),
                                              unit.isEmpty() ? QString() : " [" + unit + "]")});
    }
    const QString span = v.wallClock
                             ? QStringLiteral("%1 ～ %2")
                                   .arg(isoLocalTime(store_.wallAt(v.t1 - v.span)), isoLocalTime(store_.wallAt(v.t1)))
                             : QStringLiteral("表示範囲 %1 s").arg(v.span, 0, 'g', 6);
    // Lay the entries out in rows as wide as the image.
    const int line = fm.height() + 4;
    // Two rows to start: the span line and the first legend row.
    int rows = 2, x = 6;
    for (const Entry& e : entries) {
        const int w = fm.height() + 6 + fm.horizontalAdvance(e.text) + 16;
        // An entry wraps to a new row only when the row already has an entry, so an entry wider
        // than the image gets a row alone.
        if (x + w > size.width() && x > 6) {
            ++rows;
            x = 6;
        }
        x += w;
    }
    QImage image(size.width(), size.height() + rows * line + 4, QImage::Format_RGB32);
    QPainter p(&image);
    p.setFont(font());
    // Paints the chart the same way the widget does, at its size, with the window's font.
    drawFrame(p, QRect(QPoint(0, 0), size), store_, settings_, v);
    const QColor ink = readableOn(settings_.back);
    // The strip gets the chart background, as the image starts with undefined pixels.
    p.fillRect(QRect(0, size.height(), image.width(), image.height() - size.height()), settings_.back);
    p.setPen(ink);
    int y = size.height() + 4;
    p.drawText(QPoint(6, y + fm.ascent()), span);
    y += line;
    x = 6;
    for (const Entry& e : entries) {
        const int w = fm.height() + 6 + fm.horizontalAdvance(e.text) + 16;
        // Wraps by the same rule as the counting pass above; the two must agree or entries fall
        // outside the image.
        if (x + w > image.width() && x > 6) {
            y += line;
            x = 6;
        }
        const QColor halo = haloFor(e.colour, settings_.back);
        drawSwatch(p, QRect(x, y + 1, fm.height() - 2, fm.height() - 2), e.colour, halo.isValid() ? halo : ink);
        p.setPen(ink);
        p.drawText(QPoint(x + fm.height() + 4, y + fm.ascent()), e.text);
        x += w;
    }
    p.end();
    return image;
}

// False when the image cannot be saved to path.
bool GraphWindow::exportPng(const QString& path) const { return exportImage().save(path, "PNG"); }

void GraphWindow::saveState()
{
    // The window's position and size go into the settings file.
    settings_.window = QRect(geometry().topLeft(), size());
    saveSettings(stateFile_, settings_);
}

void GraphWindow::closeEvent(QCloseEvent* event)
{
    saveState();
    QWidget::closeEvent(event);
}

// Runs the dialog's own loop under a ModalScope. accepted runs only if the dialog was accepted, no
// close was requested meanwhile and the dialog still exists. The dialog is deleted in every case,
// and the scope ends after that delete.
bool GraphWindow::runModal(QDialog* dialog, const std::function<void()>& accepted)
{
    QPointer<QDialog> guard(dialog);
    ModalScope scope(*this);
    const int result = dialog->exec();
    // A close request rejects open dialogs, so a dialog ending then does not apply its result.
    const bool ok = result == QDialog::Accepted && !closing_ && guard;
    if (ok)
        accepted();
    delete guard.data();
    return ok;
}

// Returns true when the window can be closed at once; with a nested loop running it rejects
// visible dialogs, closes menus, hides the window and returns false, leaving the last ModalScope
// to delete the window. State is saved only on the first request.
bool GraphWindow::requestClose()
{
    if (!closing_)
        saveState();
    closing_ = true;
    // Stopping the timer keeps ticks from drawing into a window that is going away.
    timer_.stop();
    if (modalDepth_ == 0)
        return true;
    for (QDialog* dialog : findChildren<QDialog*>())
        if (dialog->isVisible())
            dialog->reject();
    for (QMenu* menu : findChildren<QMenu*>())
        menu->close();
    hide();
    return false;
}

QString GraphWindow::askExportPath(const QString& title, const QString& filter, const QString& extension)
{
    auto* dialog = new QFileDialog(this, title, exportFolder(), filter);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // The default suffix is added only when the typed name has no suffix of its own.
    dialog->setDefaultSuffix(extension); // "data" becomes "data.csv"
    QString path;
    runModal(dialog, [&] {
        const QStringList files = dialog->selectedFiles();
        if (!files.isEmpty())
            path = withExtension(files.first(), extension);
    });
    // The folder of a chosen path becomes the first choice for the next export dialog.
    if (!path.isEmpty())
        settings_.exportFolder = QFileInfo(path).absolutePath();
    return path;
}

void GraphWindow::openLog()
{
    auto* dialog = new QFileDialog(this, QStringLiteral("記録を開く"), exportFolder(), QStringLiteral("CSV (*.csv)"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    QString path;
    runModal(dialog, [&] {
        if (!dialog->selectedFiles().isEmpty())
            path = dialog->selectedFiles().first();
    });
    if (path.isEmpty())
        return;
    // The viewer is a program of its own, installed beside the one that shows this window.
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/qmx-view");
    // A viewer executable beside this program is preferred; otherwise the bare name is left to
    // QProcess to find.
    const QString program = QFileInfo(beside).isExecutable() ? beside : QStringLiteral("qmx-view");
    // The warning also runs through runModal so that a close request while it is open is honoured.
    if (!QProcess::startDetached(program, {path}))
        runModal(new QMessageBox(QMessageBox::Warning, windowTitle(), QStringLiteral("qmx-view を起動できません。"),
                                 QMessageBox::Ok, this),
                 [] {});
}

void GraphWindow::openSettings()
{
    auto* dialog = new GraphSettingsDialog(settings_, store_, this);
    // A null rectangle means no position was stored yet; the dialog then opens where Qt places it.
    if (!settings_.settingsDialog.isNull())
        dialog->move(settings_.settingsDialog.topLeft());
    connect(dialog, &QDialog::finished, this,
            [this, dialog] { settings_.settingsDialog = QRect(dialog->pos(), QSize(1, 1)); });
    // apply writes into settings_ only when runModal reports an accepted dialog.
    runModal(dialog, [&] { dialog->apply(); });
    // Rebinding is skipped when a close was requested during the dialog.
    if (!closing_)
        rebind();
}

// Offers every channel of every source, plus stored bindings with no source now, so such a binding
// stays selected rather than reset. In each combo box index 0 is none and index k is choices_[k -
// 1].
GraphSettingsDialog::GraphSettingsDialog(GraphSettings& settings, const Store& store, QWidget* parent)
    : QDialog(parent), settings_(settings)
{
    setWindowTitle(QStringLiteral("グラフ設定"));
    for (const auto& s : store.sources()) {
        const SourceInfo info = s->info();
        for (int c = 0; c < info.channels; ++c)
            choices_.emplace_back(info.names[static_cast<std::size_t>(c)], info.handle);
    }
    for (const auto& d : settings_.channels)
        if (!d.name.empty() &&
            std::find(choices_.begin(), choices_.end(), std::make_pair(d.name, d.com)) == choices_.end())
            choices_.emplace_back(d.name, d.com);
    auto* grid = new QGridLayout;
    const QStringList headers = {"", "表示するチャンネル", "表示", "自動", "最小", "最大"};
    for (int c = 0; c < headers.size(); ++c)
        grid->addWidget(new QLabel(headers[c], this), 0, c);
    for (int i = 0; i < kDisplayChannels; ++i) {
        const DisplayChannel& d = settings_.channels[static_cast<std::size_t>(i)];
        Row row{new QComboBox(this), new QCheckBox(this), new QCheckBox(this), new QDoubleSpinBox(this),
                new QDoubleSpinBox(this)};
        row.source->addItem(QStringLiteral("なし"));
        for (const auto& [name, com] : choices_)
            row.source->addItem(QStringLiteral("%1 (%2)").arg(QString::fromStdString(name), portText(com)));
        const auto it = std::find(choices_.begin(), choices_.end(), std::make_pair(d.name, d.com));
        row.source->setCurrentIndex(it == choices_.end() ? 0 : 1 + static_cast<int>(it - choices_.begin()));
        row.visible->setChecked(d.visible);
        row.autoY->setChecked(d.autoY);
        // A wide range with 6 decimals so stored limits are not clipped or rounded when shown.
        for (QDoubleSpinBox* box : {row.min, row.max}) {
            box->setRange(-1e12, 1e12);
            box->setDecimals(6);
        }
        row.min->setValue(d.yMin);
        row.max->setValue(d.yMax);
        auto* swatch = new QLabel(QStringLiteral("CH%1").arg(i + 1), this);
        // The number is shown in the channel's colour on the chart background.
        swatch->setStyleSheet(QStringLiteral("color: %1; background: %2").arg(d.colour.name(), settings_.back.name()));
        grid->addWidget(swatch, i + 1, 0);
        grid->addWidget(row.source, i + 1, 1);
        grid->addWidget(row.visible, i + 1, 2);
        grid->addWidget(row.autoY, i + 1, 3);
        grid->addWidget(row.min, i + 1, 4);
        grid->addWidget(row.max, i + 1, 5);
        rows_.push_back(row);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);
}

void GraphSettingsDialog::apply()
{
    for (int i = 0; i < kDisplayChannels; ++i) {
        DisplayChannel& d = settings_.channels[static_cast<std::size_t>(i)];
        const Row& row = rows_[static_cast<std::size_t>(i)];
        const int pick = row.source->currentIndex();
        // A combo box with none, or no current item, clears the binding.
        if (pick <= 0) {
            d.name.clear();
            d.com = 0;
        } else {
            d.name = choices_[static_cast<std::size_t>(pick - 1)].first;
            d.com = choices_[static_cast<std::size_t>(pick - 1)].second;
        }
        d.visible = row.visible->isChecked();
        d.autoY = row.autoY->isChecked();
        // Limits are taken only when min is below max; otherwise the old range stays, so min 5 and
        // max 5 change nothing.
        if (row.min->value() < row.max->value()) {
            d.yMin = row.min->value();
            d.yMax = row.max->value();
        }
    }
    // A channel given to two display channels stays with the first.
    for (int i = 0; i < kDisplayChannels; ++i)
        for (int j = 0; j < i; ++j)
            if (!settings_.channels[static_cast<std::size_t>(i)].name.empty() &&
                settings_.channels[static_cast<std::size_t>(i)].name ==
                    settings_.channels[static_cast<std::size_t>(j)].name &&
                settings_.channels[static_cast<std::size_t>(i)].com ==
                    settings_.channels[static_cast<std::size_t>(j)].com) {
                // When CH1 and CH3 both name the same unit and port, CH3 is cleared and CH1 keeps
                // it.
                settings_.channels[static_cast<std::size_t>(i)].name.clear();
                settings_.channels[static_cast<std::size_t>(i)].com = 0;
            }
}

} // namespace graphlib
