#pragma once
// The real-time graph window: a scrolling strip chart of the ten display
// channels, with a legend, time span and refresh choices, pause with zoom and
// pan, a cursor read-out, a settings dialog and export to CSV and PNG.

#include <QDialog>
#include <QElapsedTimer>
#include <QIcon>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>

#include "GraphExport.h"
#include "GraphSettings.h"
#include "GraphStore.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLayout;
class QListWidget;
class QPushButton;
class QTableWidget;

namespace graphlib {

// What one frame shows: the time span [t1 - span, t1] and the channels.
struct View {
    double t1 = 0;
    double span = 1;
    int axisChannel = -1;         // display channel whose Y range is labelled; -1: the first shown
    bool wallClock = false;       // time labels in local time of day rather than seconds before the right edge
    double origin = std::nan(""); // elapsed labels count from this time; NaN: back from the right edge
};

// Lines of time labels below the plot (the time of day has the date under it).
int timeLines(const View& view);
// Local time of day of @p wallSeconds with as many decimals as a tick @p step needs.
QString timeOfDayText(double wallSeconds, double step);

// A text colour that reads well on @p background (light on dark, dark on light).
QColor readableOn(const QColor& background);
// The part of a frame's @p area that holds the curves; the rest carries the axes' labels.
QRect plotArea(const QRect& area, const QFontMetrics& fm, int timeLines = 1);

// Draws one frame of the bound, visible display channels (also used off screen by the benchmark).
// Returns the display channel whose values label the Y axis (-1: none).
int drawFrame(QPainter& painter, const QRect& area, const Store& store, const GraphSettings& settings,
              const View& view);

// One display channel of a frame: its samples reduced to one min/max column a pixel of the plot.
struct ChartChannel {
    int index; // display channel: its colour, width and Y range settings
    std::string unit;
    std::vector<Column> columns;
    bool hasData = false; // the channel has samples, in view or not
};
// Draws a frame of @p channels (the live graph's and the log viewer's); @p wallAt maps the
// chart's times to seconds since the epoch for a time-of-day axis. Returns the labelled channel.
int drawChart(QPainter& painter, const QRect& area, const GraphSettings& settings, const View& view,
              const std::vector<ChartChannel>& channels, const std::function<double(double)>& wallAt);

class PlotWidget : public QWidget {
    Q_OBJECT
public:
    // Draws one frame of the chart into the widget's whole rectangle.
    using Painter = std::function<void(QPainter&, const QRect&, const View&)>;
    PlotWidget(const Store& store, const GraphSettings& settings, QWidget* parent = nullptr);
    PlotWidget(Painter draw, const GraphSettings& settings, QWidget* parent = nullptr);
    void setView(const View& view) { view_ = view; }
    const View& view() const { return view_; }
    // The part of the widget that holds the curves.
    QRect area() const;
    // Time at pixel column @p x, and the column of time @p t.
    double timeAt(int x) const;
    int xAt(double t) const;
    // Time under the cursor line now (it follows the chart as it moves); NaN when the mouse is away.
    double cursorTime() const;
    // Times of the marks that the user set by clicks (at most two: the statistics' span).
    const std::vector<double>& marks() const { return marks_; }
    void clearMarks();

signals:
    void cursorMoved(double t);
    void zoomed(double factor, double atTime);
    void panned(double seconds);
    void marksChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    Painter draw_;
    const GraphSettings& settings_;
    View view_;
    int dragX_ = -1;
    int pressX_ = -1;
    bool dragged_ = false;
    int cursorX_ = -1; // pixel column of the cursor line; -1: none
    std::vector<double> marks_;
};

// Lays a chart window out: @p bar on top, the plot with the legend at its right, then @p below.
void layOutChart(QWidget* window, QLayout* bar, QWidget* plot, QWidget* legend, std::initializer_list<QWidget*> below);
// A read-out line under a chart that never widens its window.
QLabel* readoutLabel(QWidget* parent);

// The statistics of the shown channels over a span: a table that can be copied as tab-separated text.
class StatisticsPanel : public QWidget {
    Q_OBJECT
public:
    struct Row {
        QString channel;
        QString unit;
        ChannelStats stats;
    };
    explicit StatisticsPanel(QWidget* parent);
    // Fills the table; the span is named by its ends, @p betweenMarks: the user's two marks.
    void show(bool betweenMarks, const QString& from, const QString& to, const std::vector<Row>& rows);
    using QWidget::show;
    QTableWidget* table() const { return table_; }
    // The table with its heading line, tab-separated (what "コピー" copies).
    QString text() const;

private:
    QLabel* span_;
    QTableWidget* table_;
};

class GraphWindow : public QWidget {
    Q_OBJECT
public:
    GraphWindow(Store& store, std::string stateFile, QWidget* parent = nullptr);
    ~GraphWindow() override;

    GraphSettings& settings() { return settings_; }
    bool paused() const { return paused_; }
    void setPaused(bool paused);
    // Time labels, read-outs and exports in local time of day (true) or in seconds (false).
    void setWallClock(bool wallClock);
    void setStatisticsShown(bool shown);
    // The folder where the export dialogs start until the user has picked one.
    void setSaveFolder(const QString& folder);
    // Where the next export dialog starts: the last folder used, else the save folder; empty: neither exists.
    QString exportFolder() const;
    const View& view() const { return plot_->view(); }
    PlotWidget* plot() const { return plot_; }
    int frames() const { return frames_; }
    QListWidget* legend() const { return legend_; }
    QTableWidget* statisticsTable() const;
    QString cursorText() const;
    // The statistics table as tab-separated text, with its heading line (what "コピー" copies).
    QString statisticsText() const;
    // Rebinds channels to the sources now known and refreshes the legend.
    void rebind();
    // Shows the unit channel (@p name, @p com) in display channel @p display (the legend's menu).
    void bindChannel(int display, const std::string& name, int com);
    // Writes the visible data of every shown channel in the wide form of the data logs.
    bool exportCsv(const QString& path) const;
    // The chart with the time span and the legend under it.
    QImage exportImage() const;
    bool exportPng(const QString& path) const;
    void saveState();
    // One timer tick (public for tests): redraws when something changed.
    void tick();
    void openSettings();
    // Asks for a saved log and shows it in the viewer program.
    void openLog();
    // Asks the window to go (the library's close). Saves its state and stops drawing. With no
    // dialog of its own running, returns true: the caller deletes the window. While one runs, the
    // dialogs end as "cancel" and the window hides and deletes itself once the last of them has
    // returned; returns false: the caller must not delete it.
    bool requestClose();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class ModalScope;
    // Runs @p dialog (a child of this window, made with new) modally, calls @p accepted while it
    // still exists when it was accepted, and deletes it. A close request meanwhile turns any
    // result into "cancel". Returns whether it was accepted.
    bool runModal(QDialog* dialog, const std::function<void()>& accepted);
    // A file name for an export from the save dialog (empty: cancelled), with the filter's extension.
    QString askExportPath(const QString& title, const QString& filter, const QString& extension);
    void applyRefresh();
    void updateLegend();
    void showCursor();
    void showBindingMenu(int display, const QPoint& at);
    void updateStatistics();
    // The statistics' span: between the two marks, else the visible span.
    std::pair<double, double> statisticsSpan() const;
    // A time as the read-outs show it: seconds before the right edge, or the time of day.
    QString timeText(double t) const;
    // (name, port) of every channel of the connected units.
    std::vector<std::pair<std::string, int>> sourceChoices() const;
    std::vector<ExportColumn> exportColumns(double t0, double t1) const;
    // Calls @p f(index, channel, times, values) for each shown, bound display channel with its samples in [t0, t1].
    template <class F>
    void forShownChannels(double t0, double t1, F&& f) const;

    Store& store_;
    std::string stateFile_;
    GraphSettings settings_;
    QString saveFolder_;
    PlotWidget* plot_;
    QComboBox* spanBox_;
    QComboBox* refreshBox_;
    QComboBox* clockBox_;
    QPushButton* pauseButton_;
    QPushButton* statsButton_;
    QListWidget* legend_;
    // The legend's colour swatches, one icon per colour for the window's life: a new icon on each
    // rebuild of the legend would leave its drawn pixmaps in the toolkit's cache each time.
    std::map<QRgb, QIcon> swatches_;
    QLabel* cursor_;
    StatisticsPanel* statsBox_;
    QElapsedTimer statsClock_;
    QTimer timer_;
    uint64_t drawnGeneration_ = ~0ull;
    bool dirty_ = true;
    bool paused_ = false;
    int frames_ = 0;
    uint64_t knownLayout_ = 0;
    int modalDepth_ = 0;   // dialogs of this window running modally, nested
    bool closing_ = false; // the library asked the window to go
};

// The settings dialog: which unit channel each display channel shows, and how.
class GraphSettingsDialog : public QDialog {
    Q_OBJECT
public:
    GraphSettingsDialog(GraphSettings& settings, const Store& store, QWidget* parent);
    void apply();

private:
    GraphSettings& settings_;
    struct Row {
        QComboBox* source;
        QCheckBox* visible;
        QCheckBox* autoY;
        QDoubleSpinBox* min;
        QDoubleSpinBox* max;
    };
    std::vector<Row> rows_;
    std::vector<std::pair<std::string, int>> choices_; // name, port
};

} // namespace graphlib
