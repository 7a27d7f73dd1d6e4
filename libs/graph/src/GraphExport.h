#pragma once
// The graph's exports and read-outs as text: file names with their extension, the wide CSV
// form that the data logs have (one time column, then one column per channel named with its
// unit), the time of day of a sample, and the statistics of a channel's samples.

#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <vector>

class QTextStream;

namespace graphlib {

// @p path with ".@p extension" added unless it ends in it already (any case).
QString withExtension(const QString& path, const QString& extension);

// A channel's column heading as the logs write it: "QMX-106 COM206 CH4 [mA]" for the fourth
// channel (@p channel 3) of a unit named @p name ("QMX-106 CH4", "QMX-107L") on port @p com.
QString columnHeader(const QString& name, int com, int channel, const QString& unit);

// Local time of day of @p wallSeconds (since the epoch) as the logs write it,
// "2026-12-12T14:05:09.123+09:00".
QString isoLocalTime(double wallSeconds);

struct ExportColumn {
    QString header;
    std::vector<double> times; // seconds on the steady clock, rising
    std::vector<double> values;
};

// Writes @p columns in the wide form: "time,elapsed_s,<header>..." and one row for every time that
// any column has within [t0, t1], its value cells empty for the columns without a sample then.
// "time" is the local time through @p wallAt, "elapsed_s" the seconds since @p t0.
void writeWideCsv(QTextStream& out, const std::vector<ExportColumn>& columns, double t0, double t1,
                  const std::function<double(double)>& wallAt);

// Statistics of one channel's finite samples within a span, in the channel's unit.
struct ChannelStats {
    std::size_t count = 0;
    double min = 0, max = 0, mean = 0;
    double stddev = 0; // sample standard deviation (n - 1); 0 for fewer than two samples
    double first = 0, last = 0;
};
ChannelStats channelStats(const std::vector<double>& times, const std::vector<double>& values, double t0, double t1);
// The same over @p count samples from @p times and @p values.
ChannelStats channelStats(const double* times, const double* values, std::size_t count, double t0, double t1);

// A table as tab-separated lines, for the clipboard.
QString tabSeparated(const std::vector<QStringList>& rows);

} // namespace graphlib
