// SPDX-License-Identifier: MIT
#include "app/TrayIcon.h"

#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QRadialGradient>

namespace app {

const char* const TrayIcon::Hint = "Quavero CD Player Opal Edition";

TrayIcon::TrayIcon(QMenu* menu, QObject* parent) : QSystemTrayIcon(parent) {
    setIcon(picture());
    setToolTip(Hint);
    setContextMenu(menu);
    connect(this, &QSystemTrayIcon::activated, this, [this](ActivationReason reason) {
        if (reason == DoubleClick) emit doubleClicked();
    });
    show();
}

QIcon TrayIcon::picture() {
    QIcon icon;
    for (int size : {16, 22, 32, 48, 64}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        const double s = size / 16.0;
        QRadialGradient g(8 * s, 8 * s, 7.5 * s, 5 * s, 5 * s);
        g.setColorAt(0, QColor(0xf2, 0xf7, 0xfa));
        g.setColorAt(0.55, QColor(0x7f, 0xd8, 0xe0));
        g.setColorAt(1, QColor(0x3a, 0x4c, 0x6a));
        p.setPen(QPen(QColor(0x1b, 0x1e, 0x23), s));
        p.setBrush(g);
        p.drawEllipse(QRectF(0.5 * s, 0.5 * s, 15 * s, 15 * s));
        p.setBrush(QColor(0x00, 0xc8, 0xc8));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(5 * s, 5 * s, 6 * s, 6 * s));
        p.setBrush(QColor(0x1b, 0x1e, 0x23));
        p.drawEllipse(QRectF(6.8 * s, 6.8 * s, 2.4 * s, 2.4 * s));
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

} // namespace app
