// SPDX-License-Identifier: MIT
#include "app/CommandMenu.h"

#include <QAction>

namespace app {

CommandMenu::CommandMenu(PlayerActions& actions, QMenu* trackMenu, QWidget* parent)
    : ui::TitleStripMenu("QPX 1.0", parent) {
    using A = PlayerActions;
    setObjectName("commandMenu");
    // An item the player cannot do now looks dim.
    const QString dim = "QMenu::item:disabled { color: #4c535c; }";
    setStyleSheet(styleSheet() + dim);
    trackSelector_ = addAction("Track Selector");
    trackSelector_->setMenu(trackMenu);
    connect(this, &QMenu::aboutToShow, this,
            [this, trackMenu] { trackSelector_->setEnabled(!trackMenu->isEmpty()); });
    addSeparator();

    auto* playControl = new ui::TitleStripMenu("PLAY", this);
    playControl->setTitle("Play Control");
    playControl->setStyleSheet(playControl->styleSheet() + dim);
    for (A::Command c : {A::Previous, A::Stop, A::Play, A::Pause, A::Next})
        playControl->addAction(actions.action(c));
    addMenu(playControl);

    auto* cddb = new ui::TitleStripMenu("CDDB", this);
    cddb->setTitle("CDDB");
    cddb->setStyleSheet(cddb->styleSheet() + dim);
    cddb->addAction(actions.action(A::GetCdData));
    cddb->addAction(actions.action(A::EditCdData));
    addMenu(cddb);
    addSeparator();

    addAction(actions.action(A::Visualization));
    addAction(actions.action(A::OnTop));
    addSeparator();
    addAction(actions.action(A::Preferences));
    addSeparator();
    addAction(actions.action(A::Close));
}

} // namespace app
