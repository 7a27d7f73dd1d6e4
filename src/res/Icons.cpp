#include "res/Icons.h"

#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <functional>
#include <map>

namespace qmx::res {

namespace {

// An icon with a pixmap for each common size, each painted by @p draw.
QIcon paintedIcon(const std::function<void(QPainter&, int size)>& draw)
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        draw(p, size);
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

QString modelIconPath(int iconId) { return QStringLiteral(":/icons/model%1.svg").arg(iconId); }

} // namespace

QIcon appIcon()
{
    static const QIcon icon = paintedIcon([](QPainter& p, int size) {
        p.setBrush(QColor(0, 90, 160));
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), size / 6.0, size / 6.0);
        // A meter face: an arc and a needle.
        p.setPen(QPen(Qt::white, std::max(1.0, size / 12.0)));
        p.setBrush(Qt::NoBrush);
        const QRectF arc(size * 0.18, size * 0.25, size * 0.64, size * 0.64);
        p.drawArc(arc, 30 * 16, 120 * 16);
        p.drawLine(QPointF(size * 0.5, size * 0.57), QPointF(size * 0.68, size * 0.3));
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(size * 0.5, size * 0.6), size / 14.0, size / 14.0);
    });
    return icon;
}

bool hasModelIcon(int iconId) { return QFile::exists(modelIconPath(iconId)); }

QIcon modelIcon(int iconId)
{
    // Icons are drawn once per number, on the user interface thread.
    static std::map<int, QIcon> cache;
    if (const auto it = cache.find(iconId); it != cache.end())
        return it->second;
    QSvgRenderer svg(modelIconPath(iconId));
    if (!svg.isValid())
        return appIcon();
    const QIcon icon = paintedIcon([&svg](QPainter& p, int) { svg.render(&p); });
    cache.emplace(iconId, icon);
    return icon;
}

} // namespace qmx::res
