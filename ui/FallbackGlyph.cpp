// SPDX-License-Identifier: MIT
#include "ui/FallbackGlyph.h"

#include "ui/LedFont.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

QString text(char32_t c) {
    return QString::fromUcs4(&c, 1);
}

QFont fontOfSize(int pixels) {
    QFont f;
    f.setPixelSize(pixels);
    // A hinted outline keeps strokes on whole pixels, closer to the dots.
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}

} // namespace

bool needsFallbackGlyph(char32_t c) {
    if (c <= U' ' || !QChar::isPrint(c) || QChar::isSpace(c)) return false;
    if (ledHasGlyph(c)) return false;
    const char32_t base = foldToAscii(c);
    return base == c || !ledHasGlyph(base);
}

bool fallbackFontHasGlyph(char32_t c) {
    QTextLayout layout(text(c), fontOfSize(11));
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.isEmpty()) return false;
    for (const QGlyphRun& run : runs) {
        if (!run.rawFont().supportsCharacter(c)) return false;
        for (quint32 g : run.glyphIndexes())
            if (g == 0) return false; // the font's missing-glyph box
    }
    return true;
}

QImage fallbackGlyph(char32_t c, int height, int baselineRow, int maxWidth, const QColor& color) {
    const QString s = text(c);
    // Capitals eight pixels tall: about eleven pixels of type.
    int pixels = 11;
    QFont f = fontOfSize(pixels);
    QRectF box = QFontMetricsF(f).tightBoundingRect(s);
    while (box.width() > maxWidth && pixels > 6) {
        f = fontOfSize(--pixels);
        box = QFontMetricsF(f).tightBoundingRect(s);
    }
    const int width = std::clamp(int(std::ceil(box.width())), 1, std::max(1, maxWidth));
    QImage img(width, height, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setFont(f);
    p.setPen(color);
    // A glyph too tall for the rows above the baseline moves down to fit.
    const double above = -box.top();
    const double baseline = std::min(double(height) - box.bottom(),
                                     std::max(double(baselineRow) + 1, std::ceil(above)));
    p.drawText(QPointF(-box.left(), baseline), s);
    p.end();
    return img;
}

} // namespace ui
