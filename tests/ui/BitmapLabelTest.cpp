// SPDX-License-Identifier: MIT
#include "ui/BitmapLabel.h"

#include <gtest/gtest.h>

#include <QImage>

using namespace ui;

namespace {

// The columns of a label's picture that hold a lit pixel.
int litColumns(const BitmapLabel& label) {
    const QImage image = const_cast<BitmapLabel&>(label).grab().toImage();
    int n = 0;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (qAlpha(image.pixel(x, y)) != 0) {
                ++n;
                break;
            }
    return n;
}

} // namespace

// Times take the same width whatever their digits, so a running time stands
// still; narrow letters take less than wide ones.
TEST(BitmapLabel, DigitsAreTabularAndLettersProportional) {
    EXPECT_EQ(BitmapLabel::textWidth("11:11"), BitmapLabel::textWidth("00:00"));
    EXPECT_EQ(BitmapLabel::textWidth("1"), BitmapLabel::kCellWidth);
    EXPECT_LT(BitmapLabel::advance(U'i'), BitmapLabel::advance(U'm'));
    EXPECT_LT(BitmapLabel::textWidth("Play Time:"), 10 * BitmapLabel::kCellWidth);
}

// The letters are drawn at the strip's full height: capitals eight pixels
// tall, and a descender below them.
TEST(BitmapLabel, DrawsCapitalsEightPixelsTallAndDescenders) {
    auto rowsLit = [](const QString& text) {
        BitmapLabel label(text, 5);
        label.setAttribute(Qt::WA_TranslucentBackground);
        const QImage image = label.grab().toImage();
        int top = -1, bottom = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) != 0) {
                    if (top < 0) top = y;
                    bottom = y;
                }
        return bottom - top + 1;
    };
    EXPECT_EQ(rowsLit("T"), 8);
    EXPECT_EQ(rowsLit("Tp"), 10);
    BitmapLabel label("Play Time:", 10);
    EXPECT_GE(litColumns(label), 30);
}
