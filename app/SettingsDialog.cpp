// SPDX-License-Identifier: MIT
#include "app/SettingsDialog.h"

#include "app/MainWindow.h"
#include "app/PlayerSettings.h"
#include "discinfo/TitleSources.h"
#include "platform/SettingsStore.h"
#include "player/Player.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <optional>
#include <string>

namespace app {

namespace {

// The prefix of the user-scope key, used only for "MultiMon".
std::string userPath(const char* name) {
    return std::string(MainWindow::SettingsKey) + name;
}

// A stored index: missing or not a number selects entry 0; a number outside
// the list leaves the list without a selection.
int selectStored(QComboBox* list, const std::string& text) {
    // For example, "3" in a list of two entries leaves no selection, and "abc" selects entry 0.
    // The index returned is what store later compares to tell whether the user changed the list.
    const std::optional<int> i = settingNumber(text);
    if (!i)
        list->setCurrentIndex(0);
    else
        list->setCurrentIndex(*i >= 0 && *i < list->count() ? *i : -1);
    return list->currentIndex();
}

// A list with no selection gives "-1".
std::string indexText(const QComboBox* list) {
    return std::to_string(list->currentIndex());
}

// The #page, #configCaption and #rule selectors match the object names the constructor gives those
// widgets.
const char* const kStyle =
    "QDialog, QWidget#page { background: #23272d; color: #c9d1da; }"
    "QTabWidget::pane { border: 1px solid #0c0d10; border-top-color: #4a515b; }"
    "QTabBar::tab { background: #2a2e35; color: #c9d1da; padding: 4px 12px;"
    "  border: 1px solid #0c0d10; border-bottom: none; }"
    "QTabBar::tab:selected { background: #33383f; color: #6ff4f4; }"
    "QLabel { color: #c9d1da; }"
    "QLabel#configCaption { color: #9aa3ae; font-weight: bold; }"
    "QComboBox, QLineEdit { background: #15171b; color: #9fffff; border: 1px solid #0c0d10;"
    "  padding: 2px 4px; selection-background-color: #0f5a5c; }"
    "QComboBox:disabled, QLineEdit:disabled { color: #4c535c; }"
    "QComboBox QAbstractItemView { background: #15171b; color: #d5dbe2;"
    "  selection-background-color: #0f5a5c; }"
    "QCheckBox { color: #c9d1da; }"
    "QCheckBox::indicator { width: 11px; height: 11px; border: 1px solid #0c0d10;"
    "  background: #15171b; }"
    "QCheckBox::indicator:checked { background: #00c8c8; }"
    "QPushButton { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #3a4049,"
    "  stop:1 #202329); color: #c9d1da; border: 1px solid #0c0d10; border-radius: 2px;"
    "  padding: 3px 18px; font-weight: bold; }"
    "QPushButton:hover, QPushButton:focus { color: #6ff4f4; }"
    "QPushButton:pressed { background: #16181c; }"
    "QFrame#rule { border: none; border-top: 1px solid #0c0d10;"
    "  border-bottom: 1px solid #4a515b; max-height: 2px; }";

} // namespace

// The first entry is selected when no server is stored.
QStringList SettingsDialog::cddbServers() {
    return {"https://gnudb.gnudb.org/~cddb/cddb.cgi",
            "gnudb.gnudb.org",
            "freedb.freedb.org",
            "freedb.musicbrainz.org",
            "freedb.dbpoweramp.com",
            "us.freedb.org",
            "uk.freedb.org",
            "de.freedb.org",
            "at.freedb.org",
            "ca.freedb.org",
            "jp.freedb.org",
            "localhost"};
}

// The data of each choice is the comma-separated order that preselect builds and finds with
// findData, and that store writes as "TitleSources".
std::vector<std::pair<QString, QString>> SettingsDialog::titleSourceChoices() {
    return {{"MusicBrainz, then CDDB", "musicbrainz,cddb"},
            {"CDDB, then MusicBrainz", "cddb,musicbrainz"},
            {"MusicBrainz only", "musicbrainz"},
            {"CDDB only", "cddb"}};
}

// Its 24 entries match the 0 .. 23 range that PlayerSettings::read accepts for "DriveType".
QStringList SettingsDialog::driveTypes() {
    return {"AUTO (Recommended)",
            "ATAPI",
            "CYBER",
            "DEC",
            "GRUNDIG",
            "HITACHI",
            "HP",
            "IBM",
            "IMS",
            "KODAK",
            "MATSHITA",
            "MITSUMI",
            "MP",
            "MS",
            "NEC",
            "PHILIPS",
            "PIONEER",
            "PLASMON",
            "PLEXTOR",
            "RICOH",
            "SONY",
            "TOSHIBA",
            "TEAC",
            "YAMAHA"};
}

// The lists are filled before preselect runs, because selectStored checks each list's count and
// preselect finds entries by their data.
SettingsDialog::SettingsDialog(player::Player& player, QWidget* parent) : QDialog(parent) {
    setWindowTitle("Quavero CD Player Config");
    setModal(true);
    setStyleSheet(kStyle);

    auto* tabs = new QTabWidget(this);
    auto* page = new QWidget;
    page->setObjectName("page");
    tabs->addTab(page, "CD Unit Settings");
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(6);
    grid->setColumnStretch(1, 1);

    int row = 0;
    // row is captured by reference, so each call puts its caption and list on the next row of the
    // grid.
    auto list = [&](const char* label, const char* name) {
        auto* l = new QComboBox(page);
        l->setObjectName(name);
        l->setEditable(false);
        auto* caption = new QLabel(label, page);
        caption->setBuddy(l);
        grid->addWidget(caption, row, 0);
        grid->addWidget(l, row, 1);
        ++row;
        return l;
    };
    auto rule = [&] {
        auto* line = new QFrame(page);
        line->setObjectName("rule");
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        grid->addWidget(line, row++, 0, 1, 2);
    };

    driveList_ = list("Use this CD-ROM Unit : ", "cdlist");
    driveTypeList_ = list("CD-ROM Unit Type :", "cdtype");
    readModeList_ = list("RIP Mode :", "ripmode");
    speedList_ = list("Read Speed :", "readspeed");
    spinDownList_ = list("Spin Down After :", "spindown");
    careList_ = list("Read Care :", "readcare");
    careList_->setToolTip("How carefully the drive reads: jitter correction and full "
                          "verification read sector-synchronised");
    deEmphasisBox_ = new QCheckBox("De-emphasis of tracks with pre-emphasis", page);
    deEmphasisBox_->setObjectName("DeEmphasis");
    grid->addWidget(deEmphasisBox_, row++, 0, 1, 2);
    rule();
    sourceList_ = list("Titles from :", "titlesources");
    serverList_ = list("CDDB Server : ", "cddblist");
    userField_ = new QLineEdit(page);
    userField_->setObjectName("cddbuser");
    // One word of printable characters: the address travels in a
    // space-separated protocol line. Left empty, the first lookup asks.
    userField_->setValidator(
        new QRegularExpressionValidator(QRegularExpression("[!-~]{0,254}"), userField_));
    userField_->setPlaceholderText("you@example.org");
    userField_->setToolTip("Your e-mail address, which the CDDB server (gnudb) asks for");
    auto* userCaption = new QLabel("CDDB e-mail :", page);
    userCaption->setBuddy(userField_);
    grid->addWidget(userCaption, row, 0);
    grid->addWidget(userField_, row++, 1);
    rule();
    cardList_ = list("Use this sound card :", "CardList");
    callbackList_ = list("Callback Type :", "cbtype");
    multiMonBox_ = new QCheckBox("Multi Monitor Aware", page);
    multiMonBox_->setObjectName("MultiMon");
    grid->addWidget(multiMonBox_, row++, 0, 1, 2);
    grid->setRowStretch(row++, 1);
    auto* caption = new QLabel("Quavero CD Player - Opal - Config", page);
    caption->setObjectName("configCaption");
    caption->setAlignment(Qt::AlignCenter);
    grid->addWidget(caption, row++, 0, 1, 2);

    okButton_ = new QPushButton("OK", this);
    okButton_->setDefault(true);
    cancelButton_ = new QPushButton("Cancel", this);
    // OK goes through onOk rather than accept, so a failed write keeps the dialog open.
    connect(okButton_, &QPushButton::clicked, this, [this] { onOk(); });
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(okButton_);
    buttons->addWidget(cancelButton_);

    auto* outer = new QVBoxLayout(this);
    outer->addWidget(tabs, 1);
    outer->addLayout(buttons);

    // The lists.
    for (const player::DriveEntry& d : player.drives())
        driveList_->addItem(QString::fromStdString(d.name) + " (" + QChar(d.letter) + ")");
    driveTypeList_->addItems(driveTypes());
    readModeList_->addItems({"Burst Copy", "Sector Synchronization", "Normal Copy"});
    // Each item's data is the value written. For example, choosing "8x" writes "8", and "Fastest"
    // writes "0".
    speedList_->addItem("Fastest", 0);
    for (int x : {1, 2, 4, 8, 16, 24, 32, 48})
        speedList_->addItem(QString::number(x) + "x" + (x == 4 ? " (quiet)" : ""), x);
    spinDownList_->addItem("Never", 0);
    for (int m : {1, 2, 5, 10, 15, 30, 60})
        spinDownList_->addItem(QString::number(m) + (m == 1 ? " minute" : " minutes"), m);
    careList_->addItems({"Plain Reads", "Jitter Correction", "Full Verification"});
    for (const auto& [text, value] : titleSourceChoices())
        sourceList_->addItem(text, value);
    serverList_->addItems(cddbServers());
    for (const std::string& card : player.soundCards())
        cardList_->addItem(QString::fromStdString(card));
    // The order matches "CallBack" as PlayerSettings reads it: 0 own thread, 1 main thread, 2
    // back-end thread.
    callbackList_->addItems({"Thread", "Window", "Callback"});

    preselect();

    const QSize hint = sizeHint();
    // The size is fixed at no less than 375 by 369 pixels, or the layout's hint when that is
    // larger.
    setFixedSize(std::max(hint.width(), 375), std::max(hint.height(), 369));
}

// A read that throws is swallowed, so an unreadable store still lets the dialog open, preselected
// as for a missing value.
SettingsDialog::Stored SettingsDialog::readStored(const char* name, bool userScope) const {
    Stored stored;
    try {
        stored.text =
            platform::readSettingValue(userScope ? platform::Scope::User : platform::Scope::Machine,
                                       MainWindow::SettingsKey, name, &stored.exists);
    } catch (const std::exception&) {
    }
    return stored;
}

void SettingsDialog::preselect() {
    // Each entry binds the Stored to fill, the list it preselects and its Scope::Machine name.
    const std::pair<Stored*, std::pair<QComboBox*, const char*>> lists[] = {
        {&driveIndex_, {driveList_, "DriveIndex"}}, {&driveType_, {driveTypeList_, "DriveType"}},
        {&copyMode_, {readModeList_, "CopyMode"}},  {&soundCard_, {cardList_, "SoundCard"}},
        {&callback_, {callbackList_, "CallBack"}},
    };
    for (const auto& [stored, list] : lists) {
        *stored = readStored(list.second);
        // The index shown now is kept so store can tell a touched list from an untouched one.
        stored->index = selectStored(list.first, stored->text);
    }

    // The sources as stored, whatever their spelling ("CDDB , musicbrainz");
    // the default order when the value names none.
    sources_ = readStored("TitleSources");
    // The names are joined with commas and no spaces, the form of the choices' data.
    std::string order;
    for (discinfo::TitleSource source : discinfo::titleSources(sources_.text))
        order += (order.empty() ? "" : ",") + discinfo::titleSourceName(source);
    // findData gives -1 when no choice matches, which max turns into the first choice.
    sourceList_->setCurrentIndex(std::max(0, sourceList_->findData(QString::fromStdString(order))));
    sources_.index = sourceList_->currentIndex();

    server_ = readStored("CddbServer");
    user_ = readStored("CddbUser");
    const QString server = QString::fromStdString(server_.text);
    // For example, a stored name that differs from an entry only in case selects that entry. Left
    // untouched, it is written back as it was spelt.
    int found = serverList_->findText(server, Qt::MatchFixedString); // any case
    // A server of the user's own (any host, any host:port) is offered as
    // it is stored, not replaced by the first of the list.
    if (found < 0 && !server.trimmed().isEmpty()) {
        // Appended last, and its index is recorded, so leaving it untouched writes it back
        // unchanged.
        serverList_->addItem(server);
        found = serverList_->count() - 1;
    }
    serverList_->setCurrentIndex(found >= 0 ? found : 0);
    server_.index = serverList_->currentIndex();
    const QString trimmed = QString::fromStdString(user_.text).trimmed();
    userField_->setText(trimmed);
    // The trimmed text as shown is what store compares against to see whether the user edited the
    // field.
    user_.shown = userField_->text();

    // A number the lists do not offer is added, as it is kept; anything
    // else shows the default.
    const std::pair<Stored*, std::pair<QComboBox*, std::pair<const char*, int>>> numbers[] = {
        {&speed_, {speedList_, {"ReadSpeed", player::DeviceSettings::DefaultReadSpeed}}},
        {&spinDown_,
         {spinDownList_, {"SpinDownMinutes", player::DeviceSettings::DefaultSpinDownMinutes}}},
    };
    for (const auto& [stored, list] : numbers) {
        *stored = readStored(list.second.first);
        const std::optional<int> n = settingNumber(stored->text);
        // For example, "ReadSpeed" "12" adds an entry "12" with data 12, while "-3" or "x" selects
        // the default's entry.
        const int value = n && *n >= 0 ? *n : list.second.second;
        int at = list.first->findData(value);
        if (at < 0) {
            list.first->addItem(QString::number(value), value);
            at = list.first->count() - 1;
        }
        list.first->setCurrentIndex(at);
        stored->index = at;
    }
    care_ = readStored("ReadCare");
    const std::optional<int> care = settingNumber(care_.text);
    // A value outside 0 .. 2 selects Jitter Correction, as PlayerSettings::read falls back to it.
    careList_->setCurrentIndex(care && *care >= 0 && *care <= 2 ? *care : 1);
    care_.index = careList_->currentIndex();
    deEmphasis_ = readStored("DeEmphasis");
    // A missing value counts as 1, so the box starts checked.
    deEmphasisBox_->setChecked(settingNumber(deEmphasis_.text).value_or(1) != 0);
    deEmphasis_.checked = deEmphasisBox_->isChecked();

    multiMon_ = readStored("MultiMon", true);
    // Only exactly "1" checks the box.
    multiMonBox_->setChecked(multiMon_.text == "1");
    multiMon_.checked = multiMonBox_->isChecked();
}

// An untouched control writes back the stored text verbatim. For example, "DriveType" "07" stays
// "07" rather than becoming "7". A missing value always takes the chosen one, so every name ends
// up written.
std::string SettingsDialog::keep(const Stored& s, bool untouched, const std::string& chosen) {
    return untouched && s.exists ? s.text : chosen;
}

void SettingsDialog::store() const {
    // Only the index is compared: picking another entry and then the first one again counts as
    // untouched.
    auto list = [](const QComboBox* l, const Stored& s) {
        return keep(s, l->currentIndex() == s.index, indexText(l));
    };
    auto number = [](const QComboBox* l, const Stored& s) {
        // These lists write the item's data, not its index.
        return keep(s, l->currentIndex() == s.index, std::to_string(l->currentData().toInt()));
    };
    // The trimmed text is written only when the shown text was edited.
    const QString user = userField_->text().trimmed();
    // One replacement of the file for them all: a failed write leaves every
    // value as it was.
    writePlayerSettings({
        {"DriveIndex", list(driveList_, driveIndex_)},
        {"DriveType", list(driveTypeList_, driveType_)},
        {"CopyMode", list(readModeList_, copyMode_)},
        {"ReadSpeed", number(speedList_, speed_)},
        {"SpinDownMinutes", number(spinDownList_, spinDown_)},
        {"ReadCare", list(careList_, care_)},
        {"DeEmphasis", keep(deEmphasis_, deEmphasisBox_->isChecked() == deEmphasis_.checked,
                            deEmphasisBox_->isChecked() ? "1" : "0")},
        {"TitleSources", keep(sources_, sourceList_->currentIndex() == sources_.index,
                              sourceList_->currentData().toString().toStdString())},
        {"CddbServer", keep(server_, serverList_->currentIndex() == server_.index,
                            serverList_->currentText().toStdString())},
        {"CddbUser", keep(user_, userField_->text() == user_.shown, user.toStdString())},
        {"SoundCard", list(cardList_, soundCard_)},
        {"CallBack", list(callbackList_, callback_)},
    });
    // The user's own file is replaced only when its value changes.
    const std::string multiMon = keep(multiMon_, multiMonBox_->isChecked() == multiMon_.checked,
                                      multiMonBox_->isChecked() ? "1" : "0");
    // For example, a stored "2" with the box untouched is kept as "2" and nothing is written. A
    // missing value writes "0" or "1".
    if (!multiMon_.exists || multiMon != multiMon_.text)
        platform::writeSetting(platform::Scope::User, userPath("MultiMon"), multiMon);
}

// Any exception from either write is shown as a message and leaves the dialog open. Only a store
// that finishes closes it with accept.
void SettingsDialog::onOk() {
    try {
        store();
    } catch (const std::exception& e) {
        MainWindow::showMessage(QString::fromStdString(e.what()));
        return;
    }
    accept();
}

void SettingsDialog::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Only a show the program asks for centres the dialog; one from the window system leaves it
    // where it is.
    if (e->spontaneous()) return;
    // The dialog is centred on the available area of its own screen, which leaves out panels and
    // docks.
    if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
}

} // namespace app
