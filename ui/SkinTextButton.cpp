// SPDX-License-Identifier: MIT
#include "ui/SkinTextButton.h"

#include "ui/Skin.h"

#include <QFontMetrics>
#include <QPainter>

namespace ui {

SkinTextButton::SkinTextButton(const QString& caption, QWidget* parent) : SkinFaceButton(parent) {
    setText(caption);
}

void SkinTextButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const bool down = isDown();
    const QColor ink = paintFace(p);

    QFont f = font();
    f.setBold(true);
    // The skin's 10-pixel caption, smaller when the text would touch the edges.
    for (int px = 10; px >= 7; --px) {
        f.setPixelSize(px);
        if (QFontMetrics(f).horizontalAdvance(text()) <= width() - 8) break;
    }
    p.setFont(f);
    p.setPen(ink);
    p.drawText(rect().translated(down ? 1 : 0, down ? 1 : 0), Qt::AlignCenter, text());
}

} // namespace ui
