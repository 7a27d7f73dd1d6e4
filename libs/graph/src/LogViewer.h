#pragma once
// The viewer of a saved log: the whole file as a chart with zoom and pan, the time in seconds
// or as the time of day, a cursor read-out, marks for the statistics of a span, and the lines
// that could not be read.

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "GraphWindow.h"
#include "LogImport.h"

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace graphlib {

class LogFollower;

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
    // A file that is opened and read (LogFollower::open) and followed as it grows: rows added
    // show within a second; a file cut short or replaced is read again, with a note saying so.
    LogViewer(std::unique_ptr<LogFollower> follower, const QString& title, QWidget* parent = nullptr);
    ~LogViewer() override;

    static constexpr int kPollMs = 500;
    // Rows shown.
    std::size_t rows() const;
    // Reads what was added to the file (the timer does it every kPollMs).
    void pollFile();

    PlotWidget* plot() const { return plot_; }
    QListWidget* legend() const { return legend_; }
    QString cursorText() const;
    QString messageText() const;
    StatisticsPanel* statistics() const { return stats_; }
    void setWallClock(bool wallClock);
    void setStatisticsShown(bool shown);
    // Shows the whole file.
    void showAll();

signals:
    // The followed file was cut short or replaced and has been read again; @p note says so.
    void reread(const QString& note);

private:
    void adoptData();
    void showMessages(const std::vector<std::string>& messages, const QString& note = QString());
    void setView(View view);
    void showCursor();
    void updateStatistics();
    QString timeText(double t) const;
    double wallAt(double t) const { return data_->wallStart() + t; }

    std::unique_ptr<LogFollower> follower_;
    LogData own_;
    LogData* data_; // own_, or the followed file's rows
    QString restartNote_;
    GraphSettings settings_;
    PlotWidget* plot_;
    QComboBox* clockBox_;
    QPushButton* statsButton_;
    QListWidget* legend_;
    QLabel* cursor_;
    QLabel* messages_;
    QLabel* rowsLabel_;
    StatisticsPanel* stats_;
};

} // namespace graphlib
