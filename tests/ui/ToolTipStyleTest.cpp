// SPDX-License-Identifier: MIT
#include "ui/ToolTipStyle.h"
#include "ui/Skin.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QToolTip>
#include <QWidget>

#include <cstdlib>

namespace {

QWidget* shownTip() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QTipLabel") && w->isVisible()) return w;
    return nullptr;
}

} // namespace

// A tooltip is drawn in the skin's colours, and a second call adds nothing.
TEST(ToolTipStyle, TipsTakeTheSkinsColours) {
    ui::applyToolTipStyle();
    EXPECT_EQ(QToolTip::palette().color(QPalette::ToolTipBase), ui::skin::panelTop());
    EXPECT_EQ(QToolTip::palette().color(QPalette::ToolTipText), ui::skin::readoutValue());
    const QString sheet = qApp->styleSheet();
    ui::applyToolTipStyle();
    EXPECT_EQ(qApp->styleSheet(), sheet);

    QWidget owner;
    owner.resize(100, 30);
    owner.show();
    QToolTip::showText(owner.mapToGlobal(QPoint(10, 10)), "Next Track", &owner);
    QWidget* tip = shownTip();
    ASSERT_NE(tip, nullptr);
    const QImage image = tip->grab().toImage();
    // OPAL_SHOT_DIR: where to leave the picture, to look at it.
    if (const char* dir = std::getenv("OPAL_SHOT_DIR")) image.save(QString(dir) + "/tooltip.png");
    int background = 0, text = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            background += c == ui::skin::panelTop();
            text += c == ui::skin::readoutValue();
        }
    EXPECT_GT(background, image.width() * image.height() / 2);
    EXPECT_GT(text, 10);
    QToolTip::hideText();
}
