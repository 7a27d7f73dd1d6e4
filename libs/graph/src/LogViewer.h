#pragma once
// The viewer of a saved log: the whole file as a chart with zoom and pan, the time in seconds
// or as the time of day, a cursor read-out, marks for the statistics of a span, and the lines
// that could not be read.

#include <QWidget>

#include <string>
#include <vector>

#include "GraphWindow.h"
#include "LogImport.h"

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace graphlib {

// The first row of each of @p width pixel columns over [t0, t1], and the row after the last:
// found once a frame for all channels.
std::vector<std::size_t> columnRows(const LogData& data, double t0, double t1, int width);
// Channel @p channel of @p data reduced to one min/max column a pixel, through the pyramid.
std::vector<Column> logColumns(const LogData& data, std::size_t channel, const std::vector<std::size_t>& rows);

class LogViewer : public QWidget {
    Q_OBJECT
public:
    // @p messages: what the import could not read, shown under the chart.
    LogViewer(LogData data, const std::vector<std::string>& messages, const QString& title, QWidget* parent = nullptr);

    PlotWidget* plot() const { return plot_; }
    QListWidget* legend() const { return legend_; }
    QString cursorText() const;
    QString messageText() const;
    StatisticsPanel* statistics() const { return stats_; }
    void setWallClock(bool wallClock);
    void setStatisticsShown(bool shown);
    // Shows the whole file.
    void showAll();

private:
    void setView(View view);
    void showCursor();
    void updateStatistics();
    QString timeText(double t) const;
    double wallAt(double t) const { return data_.wallStart() + t; }

    LogData data_;
    GraphSettings settings_;
    PlotWidget* plot_;
    QComboBox* clockBox_;
    QPushButton* statsButton_;
    QListWidget* legend_;
    QLabel* cursor_;
    QLabel* messages_;
    StatisticsPanel* stats_;
};

} // namespace graphlib
