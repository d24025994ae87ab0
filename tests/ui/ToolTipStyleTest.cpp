// SPDX-License-Identifier: MIT
#include "ui/ToolTipStyle.h"
#include "ui/Skin.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QToolTip>

// Tooltips take the skin's colours, and a second call adds nothing.
TEST(ToolTipStyle, TipsTakeTheSkinsColours) {
    ui::applyToolTipStyle();
    EXPECT_EQ(QToolTip::palette().color(QPalette::ToolTipBase), ui::skin::panelTop());
    EXPECT_EQ(QToolTip::palette().color(QPalette::ToolTipText), ui::skin::readoutValue());
    const QString sheet = qApp->styleSheet();
    EXPECT_TRUE(sheet.contains("QToolTip")) << sheet.toStdString();
    ui::applyToolTipStyle();
    EXPECT_EQ(qApp->styleSheet(), sheet);
}
