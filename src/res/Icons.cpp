#include "res/Icons.h"

#include <QPainter>
#include <QPixmap>

namespace qmx::res {

QIcon appIcon()
{
    static const QIcon icon = [] {
        QIcon result;
        for (int size : {16, 24, 32, 48, 64}) {
            QPixmap pm(size, size);
            pm.fill(Qt::transparent);
            {
                QPainter p(&pm);
                p.setRenderHint(QPainter::Antialiasing);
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
            }
            result.addPixmap(pm);
        }
        return result;
    }();
    return icon;
}

} // namespace qmx::res
