// SPDX-License-Identifier: MIT
#include "player/Player.h"
#include "tests/app/AppFixture.h"

#include "app/DisplayPanel.h"

#include "app/TitleStrip.h"

#include "app/ControlPanel.h"
#include "tests/app/ShellTestSupport.h"

#include "app/SettingsDialog.h"
#include "platform/SettingsStore.h"
#include "platform/cdda/CddaLoader.h"
#include "stream/CdReader.h"
#include "stream/WaveOutput.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace app;
using namespace shelltest;

namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class SettingsDialogTest : public AppFixture {
  protected:
    std::unique_ptr<SettingsDialog> dialog() {
        return std::make_unique<SettingsDialog>(form->player(), form.get());
    }
    // Opens the dialog from the "Properties" button and runs fn in it.
    void throughTheButton(const std::function<void(SettingsDialog&)>& fn) {
        bool ran = false;
        whenModal([&](QWidget* w) {
            auto* d = qobject_cast<SettingsDialog*>(w);
            ASSERT_NE(d, nullptr);
            ran = true;
            fn(*d);
            if (d->isVisible()) d->reject();
        });
        form->controls().propertiesButton()->click();
        EXPECT_TRUE(ran);
        // After OK the drive thread reads the disc again.
        EXPECT_TRUE(waitFor([&] { return !form->player().discReading(); }));
    }
};

} // namespace

// Each list opens at its stored index: missing or not a number gives entry
// 0, a number outside the list no selection. OK keeps the stored text of a
// list the user left alone, even one it cannot show (a drive unplugged, a
// number out of range, a damaged value); a list the user changed stores
// its index.
TEST_F(SettingsDialogTest, PreselectionAndOutOfRangeIndexes) {
    struct Case {
        const char* name;
        const char* value; // nullptr: not stored
        int selected;
        const char* written;
        int pick = -2; // an entry the user picks before OK; -2: none
    } cases[] = {
        {"DriveType", nullptr, 0, "0"}, {"DriveType", "abc", 0, "abc"},
        {"DriveType", "9", 9, "9"},     {"DriveType", "23", 23, "23"},
        {"DriveType", "24", -1, "24"},  {"DriveType", "-1", -1, "-1"},
        {"CopyMode", "2", 2, "2"},      {"CopyMode", "3", -1, "3"},
        {"CopyMode", "", 0, ""},        {"CallBack", "1", 1, "1"},
        {"CallBack", "7", -1, "7"},     {"SoundCard", "0", 0, "0"},
        {"SoundCard", "5", -1, "5"},    {"DriveIndex", "999", -1, "999"},
        {"DriveIndex", " 1", 0, " 1"},  {"DriveType", "24", -1, "9", 9},
        {"CopyMode", "abc", 0, "1", 1}, {"CallBack", "7", -1, "0", 0},
    };
    for (const Case& c : cases) {
        apptest::clearStores();
        if (c.value) store(c.name, c.value);
        createForm();
        auto d = dialog();
        const std::map<std::string, QComboBox*> lists = {{"DriveIndex", d->driveList_},
                                                         {"DriveType", d->driveTypeList_},
                                                         {"CopyMode", d->readModeList_},
                                                         {"SoundCard", d->cardList_},
                                                         {"CallBack", d->callbackList_}};
        const std::string what = std::string(c.name) + "=" + (c.value ? c.value : "(missing)");
        EXPECT_EQ(lists.at(c.name)->currentIndex(), c.selected) << what;
        if (c.pick != -2) lists.at(c.name)->setCurrentIndex(c.pick);
        d->okButton_->click();
        EXPECT_EQ(d->result(), QDialog::Accepted) << what;
        EXPECT_EQ(stored(c.name), c.written) << what;
        d.reset();
        form.reset();
    }
}

// The lists' contents: the drives as name and letter, the 24 drive types
// in the reader's order, the read modes, eleven servers from gnudb to
// localhost, the sound cards and the callback types.
TEST_F(SettingsDialogTest, ListsTheChoices) {
    createForm();
    auto d = dialog();
    stream::DriveList& drives = form->player().chain().cdReader().devices();
    ASSERT_EQ(d->driveList_->count(), drives.count());
    for (int i = 0; i < drives.count(); ++i)
        EXPECT_EQ(d->driveList_->itemText(i).toStdString(),
                  drives.items(i).name + " (" + drives.items(i).driveLetter + ")");
    ASSERT_EQ(d->driveTypeList_->count(), 24);
    EXPECT_EQ(d->driveTypeList_->itemText(0), "AUTO (Recommended)");
    EXPECT_EQ(d->driveTypeList_->itemText(static_cast<int>(stream::DriveType::Kodak)), "KODAK");
    EXPECT_EQ(d->driveTypeList_->itemText(static_cast<int>(stream::DriveType::Yamaha)), "YAMAHA");
    EXPECT_EQ(d->readModeList_->count(), 3);
    EXPECT_EQ(d->readModeList_->itemText(1), "Sector Synchronization");
    ASSERT_EQ(d->serverList_->count(), 12);
    EXPECT_EQ(d->serverList_->itemText(0), "https://gnudb.gnudb.org/~cddb/cddb.cgi");
    EXPECT_EQ(d->serverList_->itemText(1), "gnudb.gnudb.org");
    EXPECT_EQ(d->serverList_->itemText(11), "localhost");
    ASSERT_EQ(d->sourceList_->count(), 4);
    EXPECT_EQ(d->sourceList_->itemText(0), "MusicBrainz, then CDDB");
    EXPECT_EQ(d->cardList_->count(), form->player().chain().waveOutput().numDevs());
    EXPECT_EQ(d->cardList_->itemText(0).toStdString(), stream::WaveOutput::deviceName(0));
    EXPECT_EQ(d->callbackList_->itemText(2), "Callback");
    EXPECT_FALSE(d->driveTypeList_->isEditable());
    EXPECT_TRUE(d->multiMonBox_->isEnabled());
    EXPECT_EQ(d->multiMonBox_->text(), "Multi Monitor Aware");
    EXPECT_EQ(d->windowTitle(), "Quavero CD Player Config");
    EXPECT_GE(d->width(), 375);
    EXPECT_GE(d->height(), 369);
}

// Two drives: choosing the second stores "DriveIndex" 1 and the reader
// takes it after OK.
TEST_F(SettingsDialogTest, SecondOfTwoDrives) {
    createForm();
    if (form->player().chain().cdReader().devices().count() < 2) {
        form.reset();
        auto add =
            reinterpret_cast<int32_t (*)()>(platform::cdda::cddaLibrarySymbol("qpxsim_AddDrive"));
        ASSERT_NE(add, nullptr);
        add();
        createForm();
    }
    ASSERT_GE(form->player().chain().cdReader().devices().count(), 2);
    throughTheButton([](SettingsDialog& d) {
        EXPECT_TRUE(d.driveList_->itemText(1).endsWith(" (1)"));
        d.driveList_->setCurrentIndex(1);
        d.okButton_->click();
    });
    EXPECT_EQ(stored("DriveIndex"), "1");
    EXPECT_EQ(form->player().chain().cdReader().deviceId(), 1);
}

// "KODAK" stores 9; after OK the settings and the disc are loaded again and
// the reader has the type.
TEST_F(SettingsDialogTest, KodakReachesTheReader) {
    openWith(kThreeTracks);
    form->display().showStatus("marker");
    throughTheButton([](SettingsDialog& d) {
        d.driveTypeList_->setCurrentText("KODAK");
        d.okButton_->click();
    });
    EXPECT_EQ(stored("DriveType"), "9");
    EXPECT_EQ(form->player().chain().cdReader().deviceType(), stream::DriveType::Kodak);
    EXPECT_EQ(form->display().text(), "Disc Inserted");
    EXPECT_TRUE(form->strip().button(TitleStrip::Play)->isEnabled());
}

// Cancel, or closing the dialog, after changing every choice leaves the
// settings files and the window untouched.
TEST_F(SettingsDialogTest, CancelAndCloseStoreNothing) {
    for (bool viaCancel : {true, false}) {
        apptest::clearStores();
        store("MultiMon", "0", platform::Scope::User);
        openWith(kThreeTracks);
        const std::string machine = fileText(platform::settingsFile(platform::Scope::Machine));
        const std::string user = fileText(platform::settingsFile(platform::Scope::User));
        const auto type = form->player().chain().cdReader().deviceType();
        const auto mode = form->player().chain().cdReader().readMode();
        const auto delivery = form->player().chain().waveOutput().delivery();
        throughTheButton([&](SettingsDialog& d) {
            for (QComboBox* list : {d.driveList_, d.driveTypeList_, d.readModeList_, d.sourceList_,
                                    d.serverList_, d.cardList_, d.callbackList_})
                list->setCurrentIndex(
                    list->count() - 1 == list->currentIndex() ? 0 : list->count() - 1);
            d.userField_->setText("someone@example.org");
            d.multiMonBox_->setChecked(true);
            if (viaCancel)
                d.cancelButton_->click();
            else
                d.close();
        });
        EXPECT_EQ(fileText(platform::settingsFile(platform::Scope::Machine)), machine);
        EXPECT_EQ(fileText(platform::settingsFile(platform::Scope::User)), user);
        EXPECT_EQ(form->player().chain().cdReader().deviceType(), type);
        EXPECT_EQ(form->player().chain().cdReader().readMode(), mode);
        EXPECT_EQ(form->player().chain().waveOutput().delivery(), delivery);
        form.reset();
    }
}

// The server list selects the stored server whatever its case; a server of
// the user's own (not in the list) is added to the list and selected; OK
// writes back what the user left alone unchanged, the CDDB user and the
// multi-monitor box too.
TEST_F(SettingsDialogTest, ServerUserAndMultiMon) {
    struct Case {
        const char* server; // nullptr: not stored
        int selected;
        const char* user;
        const char* multiMon;
        bool checked;
    } cases[] = {
        {"FREEDB.MusicBrainz.ORG", 3, "me@example.org", "1", true},
        {"127.0.0.1:8880", 12, nullptr, "0", false},
        {"cddb.example.org", 12, nullptr, "yes", false},
        {nullptr, 0, "   ", nullptr, false},
    };
    for (const Case& c : cases) {
        apptest::clearStores();
        if (c.server) store("CddbServer", c.server);
        if (c.user) store("CddbUser", c.user);
        if (c.multiMon) store("MultiMon", c.multiMon, platform::Scope::User);
        createForm();
        auto d = dialog();
        const std::string what = c.server ? c.server : "(missing)";
        EXPECT_EQ(d->serverList_->currentIndex(), c.selected) << what;
        const bool namedUser = c.user && QString(c.user).trimmed().size() > 0;
        EXPECT_EQ(d->userField_->text(), namedUser ? QString(c.user) : QString()) << what;
        EXPECT_EQ(d->multiMonBox_->isChecked(), c.checked) << what;
        if (c.selected == 12) {
            EXPECT_EQ(d->serverList_->count(), 13) << what;
            EXPECT_EQ(d->serverList_->currentText(), QString(c.server)) << what;
        }
        d->okButton_->click();
        EXPECT_EQ(stored("CddbServer"),
                  c.server ? c.server : "https://gnudb.gnudb.org/~cddb/cddb.cgi")
            << what;
        EXPECT_EQ(stored("CddbUser"), c.user ? c.user : "") << what;
        EXPECT_EQ(stored("MultiMon", platform::Scope::User), c.multiMon ? c.multiMon : "0") << what;
        d.reset();
        form.reset();
    }
    // A value the user changes is stored as chosen.
    apptest::clearStores();
    store("CddbServer", "cddb.example.org:8000");
    store("MultiMon", "yes", platform::Scope::User);
    createForm();
    auto d = dialog();
    d->serverList_->setCurrentIndex(2);
    d->multiMonBox_->setChecked(true);
    d->okButton_->click();
    EXPECT_EQ(stored("CddbServer"), "freedb.freedb.org");
    EXPECT_EQ(stored("MultiMon", platform::Scope::User), "1");
    d.reset();
    // Spaces cannot enter the name: it travels in a space-separated line.
    d = dialog();
    d->userField_->clear();
    for (QChar ch : QString("a b"))
        pressKey(d->userField_, QKeyCombination(Qt::Key(ch.toUpper().unicode())));
    EXPECT_EQ(d->userField_->text(), "ab");
}

// A write that fails shows its error and keeps the dialog open.
TEST_F(SettingsDialogTest, FailedWriteKeepsTheDialogOpen) {
    createForm();
    // A file where the settings folder should be: nothing can be written.
    const std::string dir = platform::configDir();
    std::filesystem::remove_all(dir);
    { std::ofstream(dir) << "not a folder"; }
    bool stillOpen = false;
    throughTheButton([&](SettingsDialog& d) {
        d.okButton_->click();
        stillOpen = d.isVisible();
    });
    std::filesystem::remove(dir);
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(stillOpen);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].contains(QString::fromStdString(dir))) << messages[0].toStdString();
}

// OK writes every value in one replacement of the settings file, and the
// user's file only when its value changes.
TEST_F(SettingsDialogTest, OkReplacesTheFileOnce) {
    store("MultiMon", "1", platform::Scope::User);
    openWith(kThreeTracks);
    FileReplacements machine(platform::settingsFile(platform::Scope::Machine));
    FileReplacements user(platform::settingsFile(platform::Scope::User));
    throughTheButton([](SettingsDialog& d) { d.okButton_->click(); });
    EXPECT_EQ(machine.count(), 1);
    EXPECT_EQ(user.count(), 0);
    throughTheButton([](SettingsDialog& d) {
        d.driveTypeList_->setCurrentIndex(2);
        d.userField_->setText("me@example.org");
        d.multiMonBox_->setChecked(false);
        d.okButton_->click();
    });
    EXPECT_EQ(machine.count(), 2);
    EXPECT_EQ(user.count(), 1);
    EXPECT_EQ(stored("DriveType"), "2");
    EXPECT_EQ(stored("CddbUser"), "me@example.org");
    EXPECT_EQ(stored("MultiMon", platform::Scope::User), "0");
}

// The order of the title sources: the stored order selected whatever its
// spelling and written back unchanged when left alone; the default order
// when missing or unknown; a choice is stored as its words.
TEST_F(SettingsDialogTest, TitleSources) {
    struct Case {
        const char* stored; // nullptr: missing
        int selected;
        int choose; // -1: leave it
        const char* written;
    } cases[] = {
        {nullptr, 0, -1, "musicbrainz,cddb"},
        {"CDDB , musicbrainz", 1, -1, "CDDB , musicbrainz"},
        {"freedb", 0, -1, "freedb"},
        {"musicbrainz", 2, 3, "cddb"},
    };
    for (const Case& c : cases) {
        apptest::clearStores();
        if (c.stored) store("TitleSources", c.stored);
        createForm();
        auto d = dialog();
        const std::string what = c.stored ? c.stored : "(missing)";
        EXPECT_EQ(d->sourceList_->currentIndex(), c.selected) << what;
        if (c.choose >= 0) d->sourceList_->setCurrentIndex(c.choose);
        d->okButton_->click();
        EXPECT_EQ(stored("TitleSources"), c.written) << what;
        d.reset();
        form.reset();
    }
}
