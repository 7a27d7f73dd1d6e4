#include "GraphWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTextStream>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace graphlib {

namespace {

constexpr int kGridY = 8;
constexpr int kMinFrameMs = 34; // at most 30 frames a second

QString portText(int com) { return com > 0 ? QStringLiteral("COM%1").arg(com) : QString(); }

// The data range of some columns; false when they hold nothing.
bool dataRange(const std::vector<Column>& columns, double& lo, double& hi)
{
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
    if (hi - lo < 1e-12 * std::max(1.0, std::fabs(hi)))
        return {lo - 0.5 - std::fabs(lo) * 0.05, hi + 0.5 + std::fabs(hi) * 0.05};
    const double margin = (hi - lo) * 0.05;
    return {lo - margin, hi + margin};
}

} // namespace

QColor readableOn(const QColor& background)
{
    // Relative luminance, as the eye weighs the three colours.
    const double l = 0.2126 * background.redF() + 0.7152 * background.greenF() + 0.0722 * background.blueF();
    return l < 0.5 ? QColor(235, 235, 235) : QColor(20, 20, 20);
}

QRect plotArea(const QRect& area, const QFontMetrics& fm)
{
    // Room for Y labels such as "-12345.6" at the left and the time labels below.
    const int left = fm.horizontalAdvance(QStringLiteral("-88888.88")) + 8;
    const int bottom = fm.height() + 4;
    return area.adjusted(left, fm.height() / 2 + 2, -8, -bottom);
}

namespace {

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
    p.fillRect(r, colour);
    p.setPen(frame);
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.adjusted(0, 0, -1, -1));
}

} // namespace

void drawFrame(QPainter& p, const QRect& whole, const Store& store, const GraphSettings& s, const View& view)
{
    const QFontMetrics fm(p.font());
    const QRect area = plotArea(whole, fm);
    const QColor text = readableOn(s.back);
    p.fillRect(whole, s.back);
    const double t0 = view.t1 - view.span;
    // First the columns of every shown channel, so that automatic scales can be shared by all
    // channels of one unit of measure; then the lines.
    struct Shown {
        int index;
        std::string unit;
        std::vector<Column> columns;
        double lo = 0, hi = 1;
    };
    std::vector<Shown> shown;
    std::map<std::string, std::pair<double, double>> autoRanges; // unit -> data range of its automatic channels
    std::vector<double> times, values;
    for (int i = 0; i < static_cast<int>(s.channels.size()); ++i) {
        const DisplayChannel& d = s.channels[static_cast<std::size_t>(i)];
        if (!d.visible || d.source < 0)
            continue;
        const auto source = store.source(d.source);
        if (!source)
            continue;
        source->copy(d.channel, t0, view.t1, times, values);
        Shown entry{i, unitOfChannel(d.name), decimate(times, values, t0, view.t1, area.width())};
        double lo = 0, hi = 0;
        if (d.autoY && dataRange(entry.columns, lo, hi)) {
            const std::string key = entry.unit.empty() ? "#" + std::to_string(i) : entry.unit;
            auto [it, fresh] = autoRanges.try_emplace(key, lo, hi);
            if (!fresh)
                it->second = {std::min(it->second.first, lo), std::max(it->second.second, hi)};
        }
        shown.push_back(std::move(entry));
    }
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
    // The labelled channel: the one asked for, else the first shown that has data in view.
    const Shown* axis = nullptr;
    for (const Shown& e : shown) {
        double lo = 0, hi = 0;
        if (!axis && (view.axisChannel == e.index || (view.axisChannel < 0 && dataRange(e.columns, lo, hi))))
            axis = &e;
    }

    // Grid and labels: time ticks below, the labelled channel's values at the left.
    p.setPen(QPen(s.grid, 1, Qt::SolidLine));
    const auto timeTicks = niceTicks(-view.span, 0.0, 8);
    const double timeStep = timeTicks.size() > 1 ? timeTicks[1] - timeTicks[0] : view.span;
    for (double t : timeTicks) {
        const int x = area.left() + static_cast<int>(std::lround((t + view.span) / view.span * area.width()));
        p.setPen(s.grid);
        p.drawLine(x, area.top(), x, area.bottom());
        p.setPen(text);
        const QString label = t == 0 ? QStringLiteral("0 s") : tickText(t, timeStep) + QStringLiteral(" s");
        const int w = fm.horizontalAdvance(label);
        const int left = std::clamp(x - w / 2, whole.left(), whole.right() - w);
        p.drawText(QPoint(left, area.bottom() + fm.ascent() + 3), label);
    }
    if (axis) {
        const auto ticks = niceTicks(axis->lo, axis->hi, std::max(3, area.height() / (2 * fm.height())));
        const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : axis->hi - axis->lo;
        for (double v : ticks) {
            const int y =
                area.bottom() - static_cast<int>(std::lround((v - axis->lo) / (axis->hi - axis->lo) * area.height()));
            p.setPen(s.grid);
            p.drawLine(area.left(), y, area.right(), y);
            p.setPen(text);
            const QString label = tickText(v, step);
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
    p.drawRect(area.adjusted(0, 0, -1, -1));

    QPolygonF line;
    p.save();
    p.setClipRect(area);
    for (const Shown& e : shown) {
        const DisplayChannel& d = s.channels[static_cast<std::size_t>(e.index)];
        const double scale = area.height() / (e.hi - e.lo);
        auto yOf = [&](double v) { return area.bottom() - (v - e.lo) * scale; };
        line.clear();
        for (int x = 0; x < static_cast<int>(e.columns.size()); ++x) {
            const Column& c = e.columns[static_cast<std::size_t>(x)];
            if (!c.any)
                continue;
            // Every column keeps its min and max: the envelope of what fell into it.
            line << QPointF(area.left() + x, yOf(c.min));
            if (c.max != c.min)
                line << QPointF(area.left() + x, yOf(c.max));
        }
        p.setPen(QPen(d.colour, d.width));
        p.drawPolyline(line);
    }
    p.restore();
    if (axis) {
        // Whose scale the labels are: the channel's swatch, number and unit, in the text colour.
        const DisplayChannel& d = s.channels[static_cast<std::size_t>(axis->index)];
        const QRect swatch(area.left() + 6, area.top() + 4, fm.height() - 2, fm.height() - 2);
        p.fillRect(QRect(swatch.topLeft(), QSize(fm.height() * 6, fm.height())).adjusted(-2, -2, 2, 1), s.back);
        drawSwatch(p, swatch, d.colour, text);
        p.setPen(text);
        p.drawText(QPoint(swatch.right() + 5, swatch.top() + fm.ascent() - 1),
                   QStringLiteral("CH%1 %2").arg(axis->index + 1).arg(QString::fromStdString(axis->unit)));
    }
}

PlotWidget::PlotWidget(const Store& store, const GraphSettings& settings, QWidget* parent)
    : QWidget(parent), store_(store), settings_(settings)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setMinimumSize(320, 200);
}

double PlotWidget::timeAt(int x) const
{
    const QRect area = plotArea(rect(), fontMetrics());
    return view_.t1 - view_.span + view_.span * (x - area.left()) / std::max(1, area.width());
}

void PlotWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    drawFrame(p, rect(), store_, settings_, view_);
}

void PlotWidget::mouseMoveEvent(QMouseEvent* e)
{
    const int x = static_cast<int>(e->position().x());
    if (dragX_ >= 0) {
        emit panned(-(x - dragX_) * view_.span / std::max(1, plotArea(rect(), fontMetrics()).width()));
        dragX_ = x;
    }
    emit cursorMoved(timeAt(x));
}

void PlotWidget::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        dragX_ = static_cast<int>(e->position().x());
}

void PlotWidget::mouseReleaseEvent(QMouseEvent*) { dragX_ = -1; }

void PlotWidget::wheelEvent(QWheelEvent* e)
{
    const double factor = e->angleDelta().y() > 0 ? 0.8 : 1.25;
    emit zoomed(factor, timeAt(static_cast<int>(e->position().x())));
}

GraphWindow::GraphWindow(Store& store, std::string stateFile, QWidget* parent)
    : QWidget(parent), store_(store), stateFile_(std::move(stateFile)), settings_(loadSettings(stateFile_))
{
    setWindowTitle(QStringLiteral("グラフ表示"));
    plot_ = new PlotWidget(store_, settings_, this);
    spanBox_ = new QComboBox(this);
    for (const Choice& c : settings_.spans)
        spanBox_->addItem(c.name, c.value);
    spanBox_->setCurrentIndex(settings_.spanIndex);
    refreshBox_ = new QComboBox(this);
    for (const Choice& c : settings_.refreshes)
        refreshBox_->addItem(c.name, c.value);
    refreshBox_->setCurrentIndex(settings_.refreshIndex);
    pauseButton_ = new QPushButton(QStringLiteral("一時停止"), this);
    pauseButton_->setCheckable(true);
    auto* settingsButton = new QPushButton(QStringLiteral("設定"), this);
    auto* csvButton = new QPushButton(QStringLiteral("CSV保存"), this);
    auto* pngButton = new QPushButton(QStringLiteral("PNG保存"), this);
    legend_ = new QListWidget(this);
    legend_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    cursor_ = new QLabel(this);
    cursor_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(QStringLiteral("時間軸"), this));
    bar->addWidget(spanBox_);
    bar->addWidget(new QLabel(QStringLiteral("更新"), this));
    bar->addWidget(refreshBox_);
    bar->addWidget(pauseButton_);
    bar->addStretch();
    bar->addWidget(settingsButton);
    bar->addWidget(csvButton);
    bar->addWidget(pngButton);
    auto* middle = new QHBoxLayout;
    middle->addWidget(plot_, 1);
    middle->addWidget(legend_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addLayout(middle, 1);
    layout->addWidget(cursor_);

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
    connect(pauseButton_, &QPushButton::toggled, this, &GraphWindow::setPaused);
    connect(settingsButton, &QPushButton::clicked, this, &GraphWindow::openSettings);
    connect(csvButton, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("CSV保存"), QString(), "CSV (*.csv)");
        if (!path.isEmpty())
            exportCsv(path);
    });
    connect(pngButton, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("PNG保存"), QString(), "PNG (*.png)");
        if (!path.isEmpty())
            exportPng(path);
    });
    connect(legend_, &QListWidget::currentRowChanged, this, [this](int row) {
        View v = plot_->view();
        v.axisChannel = row;
        plot_->setView(v);
        dirty_ = true;
    });
    connect(legend_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        const int i = item->data(Qt::UserRole).toInt();
        settings_.channels[static_cast<std::size_t>(i)].visible = item->checkState() == Qt::Checked;
        dirty_ = true;
    });
    connect(plot_, &PlotWidget::cursorMoved, this, &GraphWindow::showCursor);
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
    connect(plot_, &PlotWidget::panned, this, [this](double seconds) {
        if (!paused_)
            return;
        View v = plot_->view();
        v.t1 += seconds;
        plot_->setView(v);
        dirty_ = true;
    });

    View v;
    v.span = settings_.spans[static_cast<std::size_t>(settings_.spanIndex)].value / 1000.0;
    v.t1 = nowSeconds();
    plot_->setView(v);
    if (!settings_.window.isEmpty())
        setGeometry(settings_.window);
    else
        resize(960, 540);
    rebind();
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &GraphWindow::tick);
    applyRefresh();
}

GraphWindow::~GraphWindow() { saveState(); }

void GraphWindow::applyRefresh()
{
    const int ms = settings_.refreshes[static_cast<std::size_t>(settings_.refreshIndex)].value;
    timer_.start(std::max(ms, kMinFrameMs));
}

void GraphWindow::setPaused(bool paused)
{
    paused_ = paused;
    pauseButton_->setChecked(paused);
    pauseButton_->setText(paused ? QStringLiteral("再開") : QStringLiteral("一時停止"));
    if (!paused) {
        View v = plot_->view();
        v.span = spanBox_->currentData().toInt() / 1000.0;
        plot_->setView(v);
    }
    dirty_ = true;
}

void GraphWindow::tick()
{
    const auto sources = store_.sources();
    if (const uint64_t layout = store_.layoutGeneration(); layout != knownLayout_) {
        knownLayout_ = layout;
        rebind();
    }
    const uint64_t generation = store_.generation();
    // Paused, new data changes nothing on screen; live, it moves the chart.
    const bool newData = !paused_ && generation != drawnGeneration_;
    if (!newData && !dirty_)
        return; // nothing changed: no frame
    if (newData) {
        // Live: the right edge is the newest sample of all sources.
        double newest = -1;
        for (const auto& s : sources)
            newest = std::max(newest, s->newest());
        View v = plot_->view();
        v.t1 = newest > 0 ? newest : nowSeconds();
        plot_->setView(v);
        drawnGeneration_ = generation;
    }
    dirty_ = false;
    ++frames_;
    plot_->update();
    showCursor(cursorTime_);
}

void GraphWindow::rebind()
{
    std::vector<SourceInfo> infos;
    for (const auto& s : store_.sources())
        infos.push_back(s->info());
    assignChannels(settings_.channels, infos);
    updateLegend();
    dirty_ = true;
}

void GraphWindow::updateLegend()
{
    const QSignalBlocker block(legend_);
    legend_->clear();
    for (int i = 0; i < kDisplayChannels; ++i) {
        const DisplayChannel& d = settings_.channels[static_cast<std::size_t>(i)];
        QString text = QStringLiteral("CH%1").arg(i + 1);
        if (!d.name.empty())
            text += QStringLiteral(" %1 (%2)").arg(QString::fromStdString(d.name), portText(d.com));
        if (!d.name.empty() && d.source < 0)
            text += QStringLiteral(" 未接続");
        auto* item = new QListWidgetItem(text, legend_);
        item->setData(Qt::UserRole, i);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(d.visible ? Qt::Checked : Qt::Unchecked);
        QPixmap swatch(12, 12);
        swatch.fill(Qt::transparent);
        {
            QPainter p(&swatch);
            drawSwatch(p, swatch.rect(), d.colour, QColor(60, 60, 60));
        }
        item->setIcon(QIcon(swatch));
    }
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

void GraphWindow::showCursor(double t)
{
    cursorTime_ = t;
    if (std::isnan(t))
        return; // the mouse has not been over the chart yet
    const View& v = plot_->view();
    QString text = QStringLiteral("時刻 %1 s").arg(t - v.t1, 0, 'f', 3);
    forShownChannels(t - v.span, t, [&](int i, const DisplayChannel&, const auto& times, const auto& values) {
        // The last sample at or before the cursor.
        for (std::size_t k = times.size(); k-- > 0;)
            if (times[k] <= t) {
                text += QStringLiteral("   CH%1 %2").arg(i + 1).arg(values[k], 0, 'g', 7);
                break;
            }
    });
    cursor_->setText(text);
}

QString GraphWindow::cursorText() const { return cursor_->text(); }

bool GraphWindow::exportCsv(const QString& path) const
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream out(&file);
    out << "channel,name,port,time_s,value\r\n";
    const View& v = plot_->view();
    forShownChannels(v.t1 - v.span, v.t1, [&](int i, const DisplayChannel& d, const auto& times, const auto& values) {
        for (std::size_t k = 0; k < times.size(); ++k) {
            if (times[k] < v.t1 - v.span || times[k] > v.t1)
                continue;
            out << "CH" << (i + 1) << ',' << QString::fromStdString(d.name) << ',' << portText(d.com) << ','
                << QString::number(times[k] - v.t1, 'f', 4) << ',' << QString::number(values[k], 'g', 12) << "\r\n";
        }
    });
    out.flush();
    return file.error() == QFile::NoError;
}

bool GraphWindow::exportPng(const QString& path) const { return plot_->grab().save(path, "PNG"); }

void GraphWindow::saveState()
{
    settings_.window = QRect(geometry().topLeft(), size());
    saveSettings(stateFile_, settings_);
}

void GraphWindow::closeEvent(QCloseEvent* event)
{
    saveState();
    QWidget::closeEvent(event);
}

void GraphWindow::openSettings()
{
    GraphSettingsDialog dialog(settings_, store_, this);
    if (!settings_.settingsDialog.isNull())
        dialog.move(settings_.settingsDialog.topLeft());
    if (dialog.exec() == QDialog::Accepted)
        dialog.apply();
    settings_.settingsDialog = QRect(dialog.pos(), QSize(1, 1));
    rebind();
}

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
        for (QDoubleSpinBox* box : {row.min, row.max}) {
            box->setRange(-1e12, 1e12);
            box->setDecimals(6);
        }
        row.min->setValue(d.yMin);
        row.max->setValue(d.yMax);
        auto* swatch = new QLabel(QStringLiteral("CH%1").arg(i + 1), this);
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
        if (pick <= 0) {
            d.name.clear();
            d.com = 0;
        } else {
            d.name = choices_[static_cast<std::size_t>(pick - 1)].first;
            d.com = choices_[static_cast<std::size_t>(pick - 1)].second;
        }
        d.visible = row.visible->isChecked();
        d.autoY = row.autoY->isChecked();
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
                settings_.channels[static_cast<std::size_t>(i)].name.clear();
                settings_.channels[static_cast<std::size_t>(i)].com = 0;
            }
}

} // namespace graphlib
