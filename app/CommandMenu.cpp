// SPDX-License-Identifier: MIT
#include "app/CommandMenu.h"

#include <QAction>

namespace app {

namespace {

// The shortcut column: QMenu shows what follows a tab right-aligned, and a
// text shortcut binds no key.
QString withKey(const char* text, const char* key) {
    return QString(text) + '\t' + key;
}

} // namespace

CommandMenu::CommandMenu(QMenu* trackMenu, QWidget* parent)
    : ui::TitleStripMenu("QPX 1.0", parent) {
    setObjectName("commandMenu");
    // An item the player cannot do now looks dim.
    const QString dim = "QMenu::item:disabled { color: #4c535c; }";
    setStyleSheet(styleSheet() + dim);
    trackSelector_ = addAction("Track Selector");
    trackSelector_->setMenu(trackMenu);
    addSeparator();

    playControl_ = new ui::TitleStripMenu("PLAY", this);
    playControl_->setTitle("Play Control");
    playControl_->setStyleSheet(playControl_->styleSheet() + dim);
    previous_ = playControl_->addAction(withKey("Previous Track", "Z"), this,
                                        &CommandMenu::previousRequested);
    stop_ = playControl_->addAction(withKey("Stop", "X"), this, &CommandMenu::stopRequested);
    play_ = playControl_->addAction(withKey("Play", "C"), this, &CommandMenu::playRequested);
    pause_ = playControl_->addAction(withKey("Pause", "V"), this, &CommandMenu::pauseRequested);
    next_ = playControl_->addAction(withKey("Next Track", "B"), this, &CommandMenu::nextRequested);
    addMenu(playControl_);

    cddb_ = new ui::TitleStripMenu("CDDB", this);
    cddb_->setTitle("CDDB");
    cddb_->setStyleSheet(cddb_->styleSheet() + dim);
    getCdData_ =
        cddb_->addAction(withKey("Get CD Data", "Ctrl+G"), this, &CommandMenu::requestGetCdData);
    editCdData_ =
        cddb_->addAction(withKey("Edit CD Data", "Ctrl+E"), this, &CommandMenu::requestEditCdData);
    addMenu(cddb_);
    addSeparator();

    visualization_ = addAction("Enable Visualization");
    visualization_->setCheckable(true);
    visualization_->setChecked(true);
    connect(visualization_, &QAction::triggered, this, &CommandMenu::visualizationToggled);
    onTop_ = addAction(withKey("Allways On Top", "Ctrl+A"));
    onTop_->setCheckable(true);
    // The window inverts the mark itself, as Ctrl+A does.
    connect(onTop_, &QAction::triggered, this, [this](bool checked) {
        onTop_->setChecked(!checked);
        emit onTopRequested();
    });
    addSeparator();
    preferences_ =
        addAction(withKey("Preferences", "Ctrl+P"), this, &CommandMenu::preferencesRequested);
    addSeparator();
    close_ = addAction("Close", this, &CommandMenu::closeRequested);
}

void CommandMenu::setVisualizationChecked(bool on) {
    visualization_->setChecked(on);
}

bool CommandMenu::visualizationChecked() const {
    return visualization_->isChecked();
}

void CommandMenu::setOnTopChecked(bool on) {
    onTop_->setChecked(on);
}

bool CommandMenu::onTopChecked() const {
    return onTop_->isChecked();
}

} // namespace app
