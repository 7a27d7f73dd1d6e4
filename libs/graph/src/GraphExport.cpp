/*
 * Builds the text of graph exports: file names with an extension, column headers taken from a unit
 * name, local ISO timestamps, a wide CSV, per-channel statistics over a time span, and
 * tab-separated lines. The wide CSV merges columns sampled at different times into shared rows.
 * writeWideCsv walks all columns at once with one cursor per column, and channelStats skips
 * samples outside the span and non-finite values.
 */
#include "GraphExport.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTextStream>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <limits>

namespace graphlib {

QString withExtension(const QString& path, const QString& extension)
{
    // The match is case-insensitive: "run" with "csv" gives "run.csv", while "run.CSV" stays as it
    // is. An empty path stays empty.
    if (path.isEmpty() || path.endsWith('.' + extension, Qt::CaseInsensitive))
        return path;
    return path + '.' + extension;
}

QString columnHeader(const QString& name, int com, int channel, const QString& unit)
{
    // The model is the name's first word without a channel letter: "QMX-107L" -> "QMX-107".
    static const QRegularExpression model(QStringLiteral("^(\\S*?\\d+)[A-Za-z]*(\\s|$)"));
    const auto m = model.match(name);
    // Without a match, the first space-separated word is used. A com of 0 or less leaves out the
    // COM part, and the channel is counted from 1 in the text.
    const QString unitName = m.hasMatch() ? m.captured(1) : name.section(' ', 0, 0);
    QString header = unitName;
    if (com > 0)
        header += QStringLiteral(" COM%1").arg(com);
    header += QStringLiteral(" CH%1").arg(channel + 1);
    if (!unit.isEmpty())
        header += QStringLiteral(" [%1]").arg(unit);
    return header;
}

QString isoLocalTime(double wallSeconds)
{
    // Rounded to whole milliseconds: 12.0004 s gives 12000 ms.
    const auto ms = static_cast<qint64>(std::llround(wallSeconds * 1000.0));
    // The zone's offset at that moment: a daylight-saving change shows in the offset.
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::systemTimeZone()).toString(Qt::ISODateWithMs);
}

namespace {

// A CSV cell: quoted when it holds a separator, a quote or a line break.
QString cell(const QString& text)
{
    if (!text.contains(QRegularExpression(QStringLiteral("[,\"\r\n]"))))
        return text;
    QString quoted = text;
    // Quotes inside are doubled: a"b becomes "a""b".
    quoted.replace('"', QStringLiteral("\"\""));
    return '"' + quoted + '"';
}

} // namespace

void writeWideCsv(QTextStream& out, const std::vector<ExportColumn>& columns, double t0, double t1,
                  const std::function<double(double)>& wallAt)
{
    out << "time,elapsed_s";
    for (const ExportColumn& c : columns)
        out << ',' << cell(c.header);
    out << "\r\n";
    // Merge the columns' times: each column's next sample within the span.
    std::vector<std::size_t> next(columns.size(), 0);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto& t = columns[i].times;
        // lower_bound needs each column's times in ascending order; the cursor starts at the first
        // sample at or after t0.
        next[i] = static_cast<std::size_t>(std::lower_bound(t.begin(), t.end(), t0) - t.begin());
    }
    for (;;) {
        double t = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (next[i] < columns[i].times.size())
                t = std::min(t, columns[i].times[next[i]]);
        // When every column is used up, t stays infinite, which exceeds any finite t1.
        if (!(t <= t1))
            break;
        out << isoLocalTime(wallAt(t)) << ',' << QString::number(t - t0, 'f', 3);
        for (std::size_t i = 0; i < columns.size(); ++i) {
            out << ',';
            const ExportColumn& c = columns[i];
            // Only columns with a sample at exactly this time fill the cell and advance. With
            // times {0,1} and {1}, the rows are 0 (second cell empty) and 1 (both cells filled). A
            // missing or non-finite value leaves the cell empty but still advances the cursor.
            if (next[i] < c.times.size() && c.times[next[i]] == t) {
                const double v = next[i] < c.values.size() ? c.values[next[i]] : std::nan("");
                if (std::isfinite(v))
                    out << QString::number(v, 'g', 12);
                ++next[i];
            }
        }
        out << "\r\n";
    }
}

ChannelStats channelStats(const std::vector<double>& times, const std::vector<double>& values, double t0, double t1)
{
    // Times and values are paired only up to the length of the shorter vector.
    return channelStats(times.data(), values.data(), std::min(times.size(), values.size()), t0, t1);
}

ChannelStats channelStats(const double* times, const double* values, std::size_t count, double t0, double t1)
{
    ChannelStats s;
    double m2 = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double v = values[i];
        if (times[i] < t0 || times[i] > t1 || !std::isfinite(v))
            continue;
        // The first sample in the span sets min, max and first. Later samples only widen min and
        // max and move last.
        if (s.count == 0) {
            s.min = s.max = s.first = v;
        }
        s.min = std::min(s.min, v);
        s.max = std::max(s.max, v);
        s.last = v;
        ++s.count;
        // Welford: steady for long runs of close values.
        const double delta = v - s.mean;
        s.mean += delta / static_cast<double>(s.count);
        m2 += delta * (v - s.mean);
    }
    // This is the sample standard deviation, divided by count - 1; it is 0 for fewer than two
    // values.
    s.stddev = s.count > 1 ? std::sqrt(m2 / static_cast<double>(s.count - 1)) : 0.0;
    return s;
}

QString tabSeparated(const std::vector<QStringList>& rows)
{
    QString text;
    for (const QStringList& row : rows)
        text += row.join('\t') + '\n';
    return text;
}

} // namespace graphlib
