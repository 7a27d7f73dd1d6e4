#pragma once
// The real-time graph window: a scrolling strip chart of the ten display
// channels, with a legend, time span and refresh choices, pause with zoom and
// pan, a cursor read-out, a settings dialog and export to CSV and PNG.

#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <cmath>
#include <memory>
#include <string>

#include "GraphSettings.h"
#include "GraphStore.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace graphlib {

// What one frame shows: the time span [t1 - span, t1] and the channels.
struct View {
    double t1 = 0;
    double span = 1;
    int axisChannel = -1; // display channel whose Y range is labelled; -1: the first shown
};

// A text colour that reads well on @p background (light on dark, dark on light).
QColor readableOn(const QColor& background);
// The part of a frame's @p area that holds the curves; the rest carries the axes' labels.
QRect plotArea(const QRect& area, const QFontMetrics& fm);

// Draws one frame of the bound, visible display channels (also used off screen by the benchmark).
void drawFrame(QPainter& painter, const QRect& area, const Store& store, const GraphSettings& settings,
               const View& view);

class PlotWidget : public QWidget {
    Q_OBJECT
public:
    PlotWidget(const Store& store, const GraphSettings& settings, QWidget* parent = nullptr);
    void setView(const View& view) { view_ = view; }
    const View& view() const { return view_; }
    // Time at pixel column @p x.
    double timeAt(int x) const;

signals:
    void cursorMoved(double t);
    void zoomed(double factor, double atTime);
    void panned(double seconds);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    const Store& store_;
    const GraphSettings& settings_;
    View view_;
    int dragX_ = -1;
};

class GraphWindow : public QWidget {
    Q_OBJECT
public:
    GraphWindow(Store& store, std::string stateFile, QWidget* parent = nullptr);
    ~GraphWindow() override;

    GraphSettings& settings() { return settings_; }
    bool paused() const { return paused_; }
    void setPaused(bool paused);
    const View& view() const { return plot_->view(); }
    int frames() const { return frames_; }
    QListWidget* legend() const { return legend_; }
    QString cursorText() const;
    // Rebinds channels to the sources now known and refreshes the legend.
    void rebind();
    // Writes the visible data (every shown channel in the view) as CSV: channel,port,time_s,value.
    bool exportCsv(const QString& path) const;
    bool exportPng(const QString& path) const;
    void saveState();
    // One timer tick (public for tests): redraws when something changed.
    void tick();
    void openSettings();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void applyRefresh();
    void updateLegend();
    void showCursor(double t);
    // Calls @p f(index, channel, times, values) for each shown, bound display channel with its samples in [t0, t1].
    template <class F>
    void forShownChannels(double t0, double t1, F&& f) const;

    Store& store_;
    std::string stateFile_;
    GraphSettings settings_;
    PlotWidget* plot_;
    QComboBox* spanBox_;
    QComboBox* refreshBox_;
    QPushButton* pauseButton_;
    QListWidget* legend_;
    QLabel* cursor_;
    QTimer timer_;
    uint64_t drawnGeneration_ = ~0ull;
    bool dirty_ = true;
    bool paused_ = false;
    int frames_ = 0;
    double cursorTime_ = std::nan("");
    uint64_t knownLayout_ = 0;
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
