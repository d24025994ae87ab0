// SPDX-License-Identifier: MIT
#include "ui/ToolTipStyle.h"

#include "ui/Skin.h"

#include <QApplication>
#include <QPalette>
#include <QToolTip>

namespace ui {

void applyToolTipStyle() {
    QPalette palette = QToolTip::palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::ToolTipBase, skin::panelTop());
        palette.setColor(group, QPalette::ToolTipText, skin::readoutValue());
    }
    QToolTip::setPalette(palette);

    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return;
    const QString rule =
        QString("QToolTip { color: %1; background-color: %2; border: 1px solid %3; "
                "padding: 2px; }")
            .arg(skin::readoutValue().name(), skin::panelTop().name(), skin::bevelLight().name());
    if (!app->styleSheet().contains(rule)) app->setStyleSheet(app->styleSheet() + rule);
}

} // namespace ui
