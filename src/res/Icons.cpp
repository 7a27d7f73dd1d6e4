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
    // The same drawing as the installed application icon.
    static const QIcon icon = [] {
        QSvgRenderer svg(QStringLiteral(":/icons/qmxcontrol.svg"));
        return paintedIcon([&svg](QPainter& p, int) { svg.render(&p); });
    }();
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
