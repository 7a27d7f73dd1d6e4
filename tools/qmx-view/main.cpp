// qmx-view: shows a saved data log (the device library's logs, from the program or from
// `qmxctl log`, and the graph's CSV export) as a chart with zoom, pan and statistics.
//   qmx-view [--statistics] [--time-of-day] FILE.csv
// Exits 2, with a message that names the line, when the file holds nothing that can be shown.
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

#include <cstdio>

#include "LogImport.h"
#include "LogViewer.h"

namespace {

// Reports a file that cannot be shown: on the terminal, and in a box when there is a display.
int refuse(const QString& text, bool box)
{
    std::fprintf(stderr, "qmx-view: %s\n", text.toLocal8Bit().constData());
    if (box)
        QMessageBox::critical(nullptr, QStringLiteral("qmx-view"), text);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qmx-view"));
    QStringList args = QApplication::arguments();
    const bool statistics = args.removeAll(QStringLiteral("--statistics")) > 0;
    const bool timeOfDay = args.removeAll(QStringLiteral("--time-of-day")) > 0;
    if (args.size() != 2 || args[1].startsWith('-')) {
        std::fprintf(stderr, "usage: qmx-view [--statistics] [--time-of-day] FILE.csv\n"
                             "  --statistics   show the statistics table at the start\n"
                             "  --time-of-day  label the time axis with the local time of day\n");
        return args.size() == 2 && (args[1] == "--help" || args[1] == "-h") ? 0 : 2;
    }
    const bool box = !qEnvironmentVariableIsSet("QMX_VIEW_NO_BOX");
    QFile file(args[1]);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("%1: 開けません (%2)").arg(args[1], file.errorString()), box);
    // Streamed in blocks: a file of any size passes through the importer once, and a file that
    // still grows is read up to where it was when the reading got there.
    graphlib::LogImporter importer;
    QByteArray block(1 << 22, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(block.data(), block.size());
        if (n <= 0)
            break;
        importer.feed(std::string_view(block.constData(), static_cast<std::size_t>(n)));
    }
    importer.finish();
    QStringList lines;
    for (const std::string& m : importer.messages()) {
        lines << QString::fromStdString(m);
        std::fprintf(stderr, "qmx-view: %s: %s\n", args[1].toLocal8Bit().constData(), m.c_str());
    }
    if (!importer.usable())
        return refuse(QStringLiteral("%1: 表示できるデータがありません\n%2").arg(args[1], lines.mid(0, 5).join('\n')),
                      box);
    graphlib::LogViewer viewer(importer.take(), importer.messages(),
                               QStringLiteral("%1 - qmx-view").arg(QFileInfo(args[1]).fileName()));
    viewer.setStatisticsShown(statistics);
    viewer.setWallClock(timeOfDay);
    viewer.show();
    return QApplication::exec();
}
