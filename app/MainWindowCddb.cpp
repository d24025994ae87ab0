// SPDX-License-Identifier: MIT
// The main window's disc titles from elsewhere: the CDDB lookup, the title
// editor, and CD-Text.
#include "app/CddbDialog.h"
#include "app/DiscInfoEditor.h"
#include "app/EmailPrompt.h"
#include "app/MainWindow.h"
#include "discinfo/DiscId.h"
#include "discinfo/DiscInfoFile.h"
#include "discinfo/MusicBrainz.h"
#include "discinfo/TitleSources.h"
#include "platform/SettingsStore.h"
#include "player/Player.h"
#include "stream/CdReader.h"
#include "ui/SkinTextButton.h"

#include <QHostInfo>

#include <algorithm>
#include <exception>

namespace app {

namespace {

std::string playerText(const char* name) {
    try {
        return QString::fromStdString(
                   platform::readSetting(platform::Scope::Machine,
                                         std::string(MainWindow::SettingsKey) + name))
            .trimmed()
            .toStdString();
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

void MainWindow::setupCddb() {}

bool MainWindow::lookupRunning() const {
    return !cddbDialog_.isNull() || !emailPrompt_.isNull();
}

bool MainWindow::editorRunning() const {
    return !discInfoEditor_.isNull();
}

void MainWindow::getCdData() {
    if (lookupRunning()) return;
    const std::vector<discinfo::TitleSource> sources =
        discinfo::titleSources(playerText(discinfo::kTitleSourcesSetting));
    const bool cddb =
        std::find(sources.begin(), sources.end(), discinfo::TitleSource::Cddb) != sources.end();
    if (!cddb || discinfo::isEmailAddress(playerText(discinfo::kCddbUserSetting))) {
        startLookup(sources);
        return;
    }
    // gnudb refuses programs that send no address of their user: ask for
    // it once rather than send a made-up one.
    emailPrompt_ = new EmailPrompt(this);
    emailPrompt_->setAttribute(Qt::WA_DeleteOnClose);
    EmailPrompt* prompt = emailPrompt_;
    connect(prompt, &QDialog::finished, this, [this, prompt, sources](int result) {
        emailPrompt_.clear(); // it goes; the lookup may start
        if (result != QDialog::Accepted) return;
        guarded([&] {
            platform::writeSetting(platform::Scope::Machine,
                                   std::string(SettingsKey) + discinfo::kCddbUserSetting,
                                   prompt->address());
            startLookup(sources);
        });
    });
    prompt->open();
}

void MainWindow::startLookup(const std::vector<discinfo::TitleSource>& sources) {
    cdReader_->readToc();
    const std::string query = discinfo::cddbQuery(cdReader_->toc());
    if (query.empty()) return; // no disc to look up
    CddbDialog::Settings settings;
    settings.sources = sources;
    if (!discinfo::parseCddbServer(playerText(discinfo::kCddbServerSetting), settings.server))
        settings.server = discinfo::CddbServer();
    settings.user = playerText(discinfo::kCddbUserSetting);
    settings.hostName = QHostInfo::localHostName().toStdString();
    const std::string musicBrainz = playerText(discinfo::kMusicBrainzServerSetting);
    discinfo::CddbServer checked;
    if (discinfo::parseCddbServer(musicBrainz, checked) && checked.web())
        settings.musicBrainzServer = musicBrainz;
    settings.musicBrainzId = discinfo::musicBrainzDiscId(cdReader_->toc());
    settings.silenceMs = cddbTimings_.silenceMs;
    settings.quitGraceMs = cddbTimings_.quitGraceMs;
    settings.errorPauseMs = cddbTimings_.errorPauseMs;

    cddbDialog_ = new CddbDialog(query, cdReader_->trackCount(), settings, this);
    cddbDialog_->setAttribute(Qt::WA_DeleteOnClose);
    CddbDialog* dialog = cddbDialog_;
    connect(dialog, &QDialog::finished, this, [this, dialog, query](int result) {
        if (result != QDialog::Accepted) return;
        guarded([&] {
            // Stored under the local disc's identifier, whatever the
            // server's entry is called, and marked with its offsets.
            discinfo::saveDiscInfo(dialog->localDiscId(), dialog->discTitle(),
                                   dialog->trackTitles(), discinfo::cddbQueryOffsets(query));
            player_->reloadTitles();
            applyDiscInfo();
        });
    });
    dialog->open();
}

void MainWindow::editCdData() {
    if (editorRunning()) return;
    cdReader_->readToc();
    const std::string id = discinfo::discIdText(discinfo::discId(cdReader_->toc()));
    const int count = cdReader_->trackCount();
    if (id.empty() || count <= 0) return;
    std::string title;
    std::vector<std::string> lines;
    QString suggestedTitle;
    std::vector<QString> suggestedTracks;
    if (readCdText(title, lines)) {
        // Read as every title is: CD-Text comes from the disc, not the user.
        suggestedTitle = QString::fromStdString(discinfo::discTextToUtf8(title));
        for (const std::string& l : lines)
            suggestedTracks.push_back(
                QString::fromStdString(discinfo::discTextToUtf8(l.substr(l.find('=') + 1))));
    }
    const std::string offsets = discinfo::cddbQueryOffsets(discinfo::cddbQuery(cdReader_->toc()));
    discInfoEditor_ = new DiscInfoEditor(id, offsets, count, suggestedTitle, suggestedTracks, this);
    discInfoEditor_->setAttribute(Qt::WA_DeleteOnClose);
    DiscInfoEditor* editor = discInfoEditor_;
    connect(editor, &QDialog::finished, this, [this, editor](int result) {
        if (result == QDialog::Accepted && editor->saved())
            guarded([&] {
                player_->reloadTitles();
                applyDiscInfo();
            });
    });
    editor->open();
}

bool MainWindow::readCdText(std::string& title, std::vector<std::string>& lines) const {
    std::vector<std::string> tracks;
    lines.clear();
    if (!player::readCdTextTitles(*cdReader_, title, tracks)) return false;
    // A track without CD-Text stays empty: the track list shows its number,
    // and the editor offers an empty field, not a title to keep.
    for (size_t i = 0; i < tracks.size(); ++i)
        lines.push_back("Track" + std::to_string(i) + "=" + tracks[i]);
    return true;
}

} // namespace app
