// SPDX-License-Identifier: MIT
#include "ui/TitleStripMenu.h"

#include "ui/Skin.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace ui {

TitleStripMenu::TitleStripMenu(const QString& stripText, QWidget* parent)
    : QMenu(parent), stripText_(stripText) {
    setContentsMargins(kStripWidth, 0, 0, 0);
    setStyleSheet("QMenu { background: #1f2227; color: #d5dbe2; border: 1px solid #0c0d10; }"
                  "QMenu::item { padding: 3px 14px 3px 22px; }"
                  "QMenu::item:selected { background: #0f5a5c; color: #ffffff; }"
                  "QMenu::item:disabled { color: #e8eef4; }"
                  "QMenu::separator { height: 1px; background: #3a4048; margin: 2px 4px; }"
                  "QMenu::icon { padding-left: 4px; }");
}

void TitleStripMenu::paintEvent(QPaintEvent* e) {
    QMenu::paintEvent(e);
    QPainter p(this);
    const QRect strip(1, 1, kStripWidth - 1, height() - 2);
    QLinearGradient g(0, strip.bottom(), 0, strip.top());
    g.setColorAt(0, QColor(0x00, 0x6e, 0x70));
    g.setColorAt(1, QColor(0x0c, 0x1c, 0x22));
    p.fillRect(strip, g);
    QFont f = font();
    f.setBold(true);
    f.setPixelSize(11);
    p.setFont(f);
    p.setPen(Qt::white);
    p.translate(strip.left(), strip.bottom());
    p.rotate(-90);
    p.drawText(QRect(4, 0, strip.height() - 8, strip.width()), Qt::AlignLeft | Qt::AlignVCenter,
               stripText_);
}

QIcon menuPicture(int index) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (index == 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(skin::ledAqua());
        p.drawEllipse(QRectF(3, 10, 5, 4));
        p.drawRect(QRectF(6.5, 3, 1.5, 9));
        QPainterPath flag;
        flag.moveTo(8, 3);
        flag.cubicTo(10, 4, 12, 5, 11.5, 8.5);
        flag.cubicTo(11, 7, 10, 6.5, 8, 6);
        p.drawPath(flag);
    } else if (index == 7) {
        QRadialGradient g(8, 8, 7);
        g.setColorAt(0, QColor(0xe8, 0xf0, 0xf6));
        g.setColorAt(0.6, QColor(0x7f, 0xd8, 0xe0));
        g.setColorAt(1, QColor(0x5a, 0x6c, 0x8a));
        p.setPen(QPen(QColor(0x30, 0x38, 0x40), 1));
        p.setBrush(g);
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setBrush(QColor(0x1f, 0x22, 0x27));
        p.drawEllipse(QRectF(6, 6, 4, 4));
    } else {
        return QIcon();
    }
    return QIcon(pm);
}

} // namespace ui
