/*
 * Shows a LogData as a chart with a legend, a cursor readout, message lines and optional
 * statistics, either for a finished log it owns or for a log still being written that a
 * LogFollower reads. data_ points at own_ or at the follower's importer data, and adoptData
 * refreshes channel names, units, legend and row count from it whenever columns may have changed.
 * Each repaint maps pixel columns to row ranges with columnRows and takes their min/max from the
 * pyramid through logColumns. View changes go through setView, and pollFile, on a timer, reads new
 * bytes and decides whether the view follows the file's end.
 */
#include "LogViewer.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "LogFollow.h"
#include "qmx/catalog.h"

namespace graphlib {

// Returns width + 1 row boundaries, column x covering rows [rows[x], rows[x+1]); for t0 = 0, t1 =
// 10 and width 5 the boundaries are the first rows at or after 0, 2, 4, 6 and 8, and the first row
// after 10. A NaN or non-positive span gives none.
std::vector<std::size_t> columnRows(const LogData& data, double t0, double t1, int width)
{
    std::vector<std::size_t> rows;
    if (width <= 0 || !(t1 > t0))
        return rows;
    const double step = (t1 - t0) / width;
    rows.reserve(static_cast<std::size_t>(width) + 1);
    for (int x = 0; x < width; ++x)
        rows.push_back(data.rowAt(t0 + step * x));
    // nextafter puts a row exactly at t1 inside the last column instead of past it.
    rows.push_back(data.rowAt(std::nextafter(t1, INFINITY)));
    return rows;
}

std::vector<Column> logColumns(const LogData& data, std::size_t channel, const std::vector<std::size_t>& rows)
{
    std::vector<Column> columns(rows.empty() ? 0 : rows.size() - 1);
    for (std::size_t x = 0; x < columns.size(); ++x) {
        // Equal neighbouring boundaries mean a column with no rows, which gets any == false.
        const Extent e = data.extent(channel, rows[x], rows[x + 1]);
        columns[x] = {e.min, e.max, e.any};
    }
    return columns;
}

LogViewer::LogViewer(LogData data, const std::vector<std::string>& messages, const QString& title, QWidget* parent)
    : QWidget(parent), own_(std::move(data)), data_(&own_), settings_(loadSettings(std::string()))
{
    setWindowTitle(title);
    plot_ = new PlotWidget(
        [this](QPainter& p, const QRect& r, const View& v) {
            const QRect area = plotArea(r, QFontMetrics(p.font()), timeLines(v));
            const std::vector<std::size_t> rows = columnRows(*data_, v.t1 - v.span, v.t1, area.width());
            std::vector<ChartChannel> shown;
            for (std::size_t c = 0; c < data_->channels().size() && c < settings_.channels.size(); ++c)
                if (settings_.channels[c].visible)
                    shown.push_back({static_cast<int>(c), data_->channels()[c].unit, logColumns(*data_, c, rows),
                                     data_->extent(c, 0, data_->rows()).any});
            drawChart(p, r, settings_, v, shown, [this](double t) { return wallAt(t); });
        },
        settings_, this);
    clockBox_ = new QComboBox(this);
    clockBox_->addItems({QStringLiteral("経過秒"), QStringLiteral("時刻")});
    auto* all = new QPushButton(QStringLiteral("全体"), this);
    statsButton_ = new QPushButton(QStringLiteral("統計"), this);
    statsButton_->setCheckable(true);
    legend_ = new QListWidget(this);
    legend_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    cursor_ = readoutLabel(this);
    messages_ = new QLabel(this);
    messages_->setStyleSheet(QStringLiteral("color: #b00000"));
    messages_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    messages_->setWordWrap(true);
    stats_ = new StatisticsPanel(this);
    stats_->hide();
    rowsLabel_ = new QLabel(this);
    // adoptData uses legend_, clockBox_ and rowsLabel_, so it runs only after they exist.
    adoptData();
    showMessages(messages);

    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(QStringLiteral("横軸"), this));
    bar->addWidget(clockBox_);
    bar->addWidget(all);
    bar->addStretch();
    bar->addWidget(rowsLabel_);
    bar->addWidget(statsButton_);
    layOutChart(this, bar, plot_, legend_, {cursor_, messages_, stats_});

    // Index 1 is the time-of-day choice; setWallClock turns it back off when the log has no wall
    // start.
    connect(clockBox_, &QComboBox::currentIndexChanged, this, [this](int i) { setWallClock(i == 1); });
    connect(all, &QPushButton::clicked, this, &LogViewer::showAll);
    connect(statsButton_, &QPushButton::toggled, this, &LogViewer::setStatisticsShown);
    connect(legend_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        // Legend rows match channel indices because adoptData adds one item per channel in order.
        settings_.channels[static_cast<std::size_t>(legend_->row(item))].visible = item->checkState() == Qt::Checked;
        plot_->update();
        updateStatistics();
    });
    connect(legend_, &QListWidget::currentRowChanged, this, [this](int row) {
        View v = plot_->view();
        v.axisChannel = row;
        setView(v);
    });
    connect(plot_, &PlotWidget::cursorMoved, this, [this] { showCursor(); });
    connect(plot_, &PlotWidget::marksChanged, this, [this] { updateStatistics(); });
    // The span is scaled and clamped between 1 ms and 1.1 times the log's length, and t1 moves so
    // that time at keeps its place on screen: span 10, t1 10, at 5 and factor 0.5 give span 5 and
    // t1 7.5, a view of 2.5 to 7.5.
    connect(plot_, &PlotWidget::zoomed, this, [this](double factor, double at) {
        View v = plot_->view();
        const double whole = data_->rows() ? data_->times().back() - data_->times().front() : 1.0;
        const double span = std::clamp(v.span * factor, 1e-3, std::max(whole * 1.1, 1e-3));
        v.t1 = at + (v.t1 - at) * span / v.span;
        v.span = span;
        setView(v);
    });
    connect(plot_, &PlotWidget::panned, this, [this](double seconds) {
        View v = plot_->view();
        v.t1 += seconds;
        setView(v);
    });
    resize(1100, 620);
    showAll();
}

// Delegates with empty data, then points data_ into the follower's importer, so own_ stays empty
// and the follower must live as long as this widget.
LogViewer::LogViewer(std::unique_ptr<LogFollower> follower, const QString& title, QWidget* parent)
    : LogViewer(LogData(), {}, title, parent)
{
    follower_ = std::move(follower);
    data_ = &follower_->importer().data();
    adoptData();
    showMessages(follower_->importer().messagesWithPending());
    showAll();
    // A file still being written: what is added shows within a second.
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &LogViewer::pollFile);
    timer->start(kPollMs);
}

LogViewer::~LogViewer() = default;

void LogViewer::adoptData()
{
    // Today's logs name their columns "ch1" ...: the unit's model gives their units and names.
    if (const qmx::ModelInfo* model =
            data_->model().size() > 4 ? qmx::modelByCode(std::atoi(data_->model().c_str() + 4)) : nullptr) {
        const auto names = channelNames(qmx::graphChannelName(*model), static_cast<int>(data_->channels().size()));
        for (std::size_t c = 0; c < data_->channels().size(); ++c) {
            LogChannel& ch = data_->channel(c);
            if (ch.unit.empty())
                ch.unit = unitOfChannel(names[c]);
            // A heading "ch3" becomes model, port and "CH3", such as "QMX-106 COM205 CH3"; names
            // with a unit already keep it.
            if (ch.name.size() > 2 && ch.name.compare(0, 2, "ch") == 0)
                ch.name = data_->model() + " " + data_->port() + " CH" + ch.name.substr(2);
        }
    }
    // The graph's colours; one display channel a column of the file, as many as there are places.
    for (std::size_t c = 0; c < settings_.channels.size(); ++c) {
        DisplayChannel& d = settings_.channels[c];
        d.visible = c < data_->channels().size();
        d.autoY = true;
        if (d.visible)
            d.name = data_->channels()[c].name;
    }
    // The time-of-day axis is offered only when the file gave a wall start.
    clockBox_->setEnabled(std::isfinite(data_->wallStart()));
    // The blocker keeps the itemChanged handler from running for items being added, which would
    // write visibility back into the settings.
    const QSignalBlocker blocker(legend_);
    legend_->clear();
    for (std::size_t c = 0; c < data_->channels().size() && c < settings_.channels.size(); ++c) {
        const LogChannel& ch = data_->channels()[c];
        QString text = QString::fromStdString(ch.name);
        if (!ch.unit.empty())
            text += QStringLiteral(" [%1]").arg(QString::fromStdString(ch.unit));
        auto* item = new QListWidgetItem(text, legend_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
        QPixmap swatch(12, 12);
        swatch.fill(settings_.channels[c].colour);
        item->setIcon(QIcon(swatch));
    }
    legend_->setFixedWidth(legend_->sizeHintForColumn(0) + 2 * legend_->frameWidth() + 24);
    rowsLabel_->setText(QStringLiteral("%1 行").arg(data_->rows()));
}

// The note comes first, then at most three messages and a count of the rest: five messages show
// three and a count of 2; with nothing to show the label is hidden.
void LogViewer::showMessages(const std::vector<std::string>& messages, const QString& note)
{
    QStringList shown;
    if (!note.isEmpty())
        shown << note;
    for (std::size_t i = 0; i < messages.size() && i < 3; ++i)
        shown << QString::fromStdString(messages[i]);
    if (messages.size() > 3)
        shown << QStringLiteral("ほか %1 件").arg(messages.size() - 3);
    messages_->setText(shown.join('\n'));
    messages_->setVisible(!shown.isEmpty());
}

void LogViewer::pollFile()
{
    if (!follower_)
        return;
    // The view and the old ends are taken before polling, to decide afterwards whether the view
    // follows the new rows.
    const View before = plot_->view();
    const double oldLast = data_->rows() ? data_->times().back() : 0.0;
    const double oldFirst = data_->rows() ? data_->times().front() : 0.0;
    const std::size_t oldRows = data_->rows(), oldChannels = data_->channels().size();
    const LogFollower::Change change = follower_->poll();
    if (change == LogFollower::Change::None)
        return;
    const std::vector<std::string> messages = follower_->importer().messagesWithPending();
    // data_ already holds the file read again; the legend and view are rebuilt, restartNote_ stays
    // shown with later messages, and reread is emitted.
    if (change == LogFollower::Change::Restarted) {
        // Cut short or replaced (a rotation): the rows shown before are gone from the file.
        restartNote_ = QStringLiteral("ファイルが短くなったか置き換えられたため、始めから読み直しました");
        adoptData();
        showMessages(messages, restartNote_);
        showAll();
        emit reread(restartNote_);
        return;
    }
    // adoptData runs only when the first rows arrive or the column count changes; otherwise only
    // the row count is updated.
    if (oldRows == 0 || data_->channels().size() != oldChannels)
        adoptData(); // the column line, or the first row and with it the time of day, came only now
    else
        rowsLabel_->setText(QStringLiteral("%1 行").arg(data_->rows()));
    showMessages(messages, restartNote_);
    // A view of the whole file, or of its end, moves with the end; another span stays.
    const double last = data_->rows() ? data_->times().back() : 0.0;
    // With old rows spanning 0 to 10 s: a view of 0 to 10 covered the whole log and becomes the
    // whole new log; a view of 5 to 10 reached the end and shifts by the new time, to 7 to 12 when
    // the last row is at 12; a view of 2 to 6 stays and is only redrawn.
    if (before.t1 - before.span <= oldFirst && before.t1 >= oldLast) {
        showAll();
    } else if (before.t1 >= oldLast) {
        View v = before;
        v.t1 += last - oldLast;
        setView(v);
    } else {
        plot_->update();
        updateStatistics();
    }
}

std::size_t LogViewer::rows() const { return data_->rows(); }

// Every view change passes here, so the chart, the cursor readout and the statistics stay in step.
void LogViewer::setView(View view)
{
    plot_->setView(view);
    plot_->update();
    showCursor();
    updateStatistics();
}

// The span is at least 1 ms so that a log of one row still has a positive span; a log with no rows
// shows 0 to 1 s.
void LogViewer::showAll()
{
    View v = plot_->view();
    const double first = data_->rows() ? data_->times().front() : 0.0;
    const double last = data_->rows() ? data_->times().back() : 1.0;
    v.span = std::max(last - first, 1e-3);
    v.t1 = first + v.span;
    v.origin = 0; // seconds since the file's first row
    setView(v);
}

void LogViewer::setWallClock(bool wallClock)
{
    wallClock = wallClock && std::isfinite(data_->wallStart());
    // Moving the box back to index 0 emits its signal again, running this once more with false.
    clockBox_->setCurrentIndex(wallClock ? 1 : 0);
    View v = plot_->view();
    v.wallClock = wallClock;
    setView(v);
}

void LogViewer::setStatisticsShown(bool shown)
{
    statsButton_->setChecked(shown);
    stats_->setVisible(shown);
    updateStatistics();
}

QString LogViewer::timeText(double t) const
{
    // Time of day to the millisecond, else seconds since the first row with three decimals.
    if (plot_->view().wallClock)
        return timeOfDayText(wallAt(t), 0.001);
    return QStringLiteral("%1 s").arg(t, 0, 'f', 3);
}

void LogViewer::showCursor()
{
    const double t = plot_->cursorTime();
    if (std::isnan(t)) {
        cursor_->clear();
        return;
    }
    QString text = QStringLiteral("時刻 %1").arg(timeText(t));
    // row is the first row after t, so row - 1 is the last row at or before t; before the first
    // row no channel value is shown.
    const std::size_t row = data_->rowAt(std::nextafter(t, INFINITY));
    for (std::size_t c = 0; c < data_->channels().size() && c < settings_.channels.size(); ++c) {
        if (!settings_.channels[c].visible || row == 0)
            continue;
        const double v = data_->values(c)[row - 1];
        if (std::isnan(v))
            continue;
        const QString unit = QString::fromStdString(data_->channels()[c].unit);
        text += QStringLiteral("   %1 %2%3")
                    .arg(QString::fromStdString(data_->channels()[c].name))
                    .arg(v, 0, 'g', 7)
                    .arg(unit.isEmpty() ? QString() : " " + unit);
    }
    cursor_->setText(text);
}

QString LogViewer::cursorText() const { return cursor_->text(); }

QString LogViewer::messageText() const { return messages_->text(); }

// Does nothing while the panel is hidden; it uses the span between the two marks in either order,
// else the visible span.
void LogViewer::updateStatistics()
{
    if (!statsButton_->isChecked())
        return;
    const auto& marks = plot_->marks();
    const View& v = plot_->view();
    const double t0 = marks.size() == 2 ? std::min(marks[0], marks[1]) : v.t1 - v.span;
    const double t1 = marks.size() == 2 ? std::max(marks[0], marks[1]) : v.t1;
    // nextafter includes a row exactly at t1, so rows [begin, end) cover t0 to t1 inclusive, and
    // the pointers passed below start at begin.
    const std::size_t begin = data_->rowAt(t0), end = data_->rowAt(std::nextafter(t1, INFINITY));
    std::vector<StatisticsPanel::Row> rows;
    for (std::size_t c = 0; c < data_->channels().size() && c < settings_.channels.size(); ++c) {
        if (!settings_.channels[c].visible)
            continue;
        rows.push_back(
            {QString::fromStdString(data_->channels()[c].name), QString::fromStdString(data_->channels()[c].unit),
             channelStats(data_->times().data() + begin, data_->values(c).data() + begin, end - begin, t0, t1)});
    }
    stats_->show(marks.size() == 2, timeText(t0), timeText(t1), rows);
}

} // namespace graphlib
