// qmx-view: shows a saved data log (the device library's logs, from the program or from
// `qmxctl log`, and the graph's CSV export) as a chart with zoom, pan and statistics. A log
// still being written is followed: the rows added show as they come.
//   qmx-view [--statistics] [--time-of-day] FILE.csv
// Exits 2, with a message that names the line, when the file holds nothing that can be shown.
#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

#include <cstdio>
#include <memory>

#include "LogFollow.h"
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
    // Streamed in blocks: a file of any size passes through the importer once. A file that
    // still grows is followed: what is added shows, a line not yet ended waits for its end.
    auto follower = std::make_unique<graphlib::LogFollower>(args[1].toStdString());
    if (!follower->open())
        return refuse(QStringLiteral("%1: 開けません (%2)").arg(args[1], QString::fromStdString(follower->error())),
                      box);
    graphlib::LogImporter& importer = follower->importer();
    if (!importer.usable())
        importer.finish(); // nothing to show yet: the last line as it is, and what is missing
    QStringList lines;
    for (const std::string& m : importer.messagesWithPending()) {
        lines << QString::fromStdString(m);
        std::fprintf(stderr, "qmx-view: %s: %s\n", args[1].toLocal8Bit().constData(), m.c_str());
    }
    if (!importer.usable())
        return refuse(QStringLiteral("%1: 表示できるデータがありません\n%2").arg(args[1], lines.mid(0, 5).join('\n')),
                      box);
    graphlib::LogViewer viewer(std::move(follower), QStringLiteral("%1 - qmx-view").arg(QFileInfo(args[1]).fileName()));
    QObject::connect(&viewer, &graphlib::LogViewer::reread, [&args](const QString& note) {
        std::fprintf(stderr, "qmx-view: %s: %s\n", args[1].toLocal8Bit().constData(), note.toLocal8Bit().constData());
    });
    viewer.setStatisticsShown(statistics);
    viewer.setWallClock(timeOfDay);
    viewer.show();
    return QApplication::exec();
}
