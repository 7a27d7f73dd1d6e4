#include "GraphWindow.h"

#include <QFile>
#include <QPainter>
#include <QStringList>

namespace graphlib {

namespace {

bool parseColour(const QString& text, QColor& out)
{
    const QStringList parts = text.split(',');
    if (parts.size() != 3)
        return false;
    int rgb[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        rgb[i] = parts[i].trimmed().toInt(&ok);
        if (!ok || rgb[i] < 0 || rgb[i] > 255)
            return false;
    }
    out = QColor(rgb[0], rgb[1], rgb[2]);
    return true;
}

} // namespace

GraphColours readColours(const QString& stateFilePath)
{
    GraphColours colours;
    QFile file(stateFilePath);
    if (!file.open(QIODevice::ReadOnly))
        return colours;
    bool inColour = false;
    // The state file is small; a damaged one never holds more than this many lines worth reading.
    for (int lineNo = 0; lineNo < 10000 && !file.atEnd(); ++lineNo) {
        const QString line = QString::fromUtf8(file.readLine(4096)).trimmed();
        if (line.startsWith('[')) {
            inColour = line.compare("[Color]", Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inColour)
            continue;
        const int eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1);
        if (key.compare("Back", Qt::CaseInsensitive) == 0)
            parseColour(value, colours.back);
        else if (key.compare("Grid", Qt::CaseInsensitive) == 0)
            parseColour(value, colours.grid);
    }
    return colours;
}

GraphWindow::GraphWindow(const GraphColours& colours, QWidget* parent) : QWidget(parent), colours_(colours)
{
    setWindowTitle(QStringLiteral("グラフ"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(800, 450);
}

void GraphWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), colours_.back);
    painter.setPen(QPen(colours_.grid, 1, Qt::DotLine));
    constexpr int kDivisions = 10;
    for (int i = 1; i < kDivisions; ++i) {
        const int x = width() * i / kDivisions;
        const int y = height() * i / kDivisions;
        painter.drawLine(x, 0, x, height());
        painter.drawLine(0, y, width(), y);
    }
}

} // namespace graphlib
