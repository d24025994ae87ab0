// SPDX-License-Identifier: MIT
// The main window's disc titles from elsewhere: the CDDB lookup and the
// title editor, both for the player's disc.
#include "app/CddbDialog.h"
#include "app/DiscInfoEditor.h"
#include "app/EmailPrompt.h"
#include "app/MainWindow.h"
#include "discinfo/DiscId.h"
#include "discinfo/DiscInfoFile.h"
#include "discinfo/TitleSources.h"
#include "platform/SettingsStore.h"
#include "player/Player.h"
#include "ui/SkinTextButton.h"

#include <QHostInfo>
#include <QStringList>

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

CddbDialog* MainWindow::cddbDialog() const {
    return cddbDialog_;
}

EmailPrompt* MainWindow::emailPrompt() const {
    return emailPrompt_;
}

DiscInfoEditor* MainWindow::discInfoEditor() const {
    return discInfoEditor_;
}

bool MainWindow::lookupRunning() const {
    // A lookup that failed shows why until it is closed; it holds nothing.
    return (!cddbDialog_.isNull() && !cddbDialog_->failed()) || !emailPrompt_.isNull();
}

bool MainWindow::editorRunning() const {
    return !discInfoEditor_.isNull();
}

void MainWindow::getCdData() {
    if (lookupRunning()) return;
    if (player_->disc().cddbQuery.empty()) {
        showMessage("No audio CD in the drive: nothing to look up.");
        return;
    }
    // The next lookup takes the place of the last one's failure.
    if (cddbDialog_) cddbDialog_->close();
    std::vector<discinfo::TitleSource> sources =
        discinfo::titleSources(playerText(discinfo::kTitleSourcesSetting));
    // A server setting that cannot be read is told, and its source is left
    // out: never a silent turn to a public server in its place, which would
    // get the user's address.
    QStringList unreadable;
    auto skip = [&](discinfo::TitleSource source, const char* setting, const char* example) {
        if (std::find(sources.begin(), sources.end(), source) == sources.end()) return;
        const std::string value = playerText(setting);
        discinfo::CddbServer server;
        if (value.empty() || (discinfo::parseCddbServer(value, server) &&
                              (source == discinfo::TitleSource::Cddb || server.web())))
            return;
        unreadable << QString("The %1 setting \"%2\" is not a server address (such as %3); %4 "
                              "is not asked.")
                          .arg(setting, QString::fromStdString(discinfo::discTextToUtf8(value)),
                               example,
                               source == discinfo::TitleSource::Cddb ? "CDDB" : "MusicBrainz");
        sources.erase(std::remove(sources.begin(), sources.end(), source), sources.end());
    };
    skip(discinfo::TitleSource::MusicBrainz, discinfo::kMusicBrainzServerSetting,
         "https://musicbrainz.org");
    skip(discinfo::TitleSource::Cddb, discinfo::kCddbServerSetting,
         "https://gnudb.gnudb.org/~cddb/cddb.cgi");
    if (!unreadable.isEmpty()) showMessage(unreadable.join('\n'));
    if (sources.empty()) return;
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
    const player::Disc& disc = player_->disc();
    const std::string query = disc.cddbQuery;
    if (query.empty()) return; // no disc to look up
    CddbDialog::Settings settings;
    settings.sources = sources;
    // getCdData has left out the sources whose server setting is
    // unreadable; one changed since then is not asked either.
    if (!discinfo::parseCddbServer(playerText(discinfo::kCddbServerSetting), settings.server))
        settings.sources.erase(std::remove(settings.sources.begin(), settings.sources.end(),
                                           discinfo::TitleSource::Cddb),
                               settings.sources.end());
    settings.user = playerText(discinfo::kCddbUserSetting);
    settings.hostName = QHostInfo::localHostName().toStdString();
    const std::string musicBrainz = playerText(discinfo::kMusicBrainzServerSetting);
    discinfo::CddbServer checked;
    if (discinfo::parseCddbServer(musicBrainz, checked) && checked.web())
        settings.musicBrainzServer = musicBrainz;
    else if (!musicBrainz.empty())
        settings.sources.erase(std::remove(settings.sources.begin(), settings.sources.end(),
                                           discinfo::TitleSource::MusicBrainz),
                               settings.sources.end());
    if (settings.sources.empty()) return;
    settings.musicBrainzId = disc.musicBrainzId;
    settings.silenceMs = cddbTimings_.silenceMs;
    settings.quitGraceMs = cddbTimings_.quitGraceMs;
    settings.deadlineMs = cddbTimings_.deadlineMs;

    cddbDialog_ = new CddbDialog(query, static_cast<int>(disc.tracks.size()), settings, this);
    cddbDialog_->setAttribute(Qt::WA_DeleteOnClose);
    CddbDialog* dialog = cddbDialog_;
    connect(dialog, &QDialog::finished, this, [this, dialog, query](int result) {
        if (result != QDialog::Accepted) return;
        guarded([&] {
            // Stored under the local disc's identifier, whatever the
            // server's entry is called, and marked with its offsets.
            discinfo::saveFoundTitles(dialog->localDiscId(), dialog->discTitle(),
                                      dialog->trackTitles(), discinfo::cddbQueryOffsets(query));
            reloadTitles();
        });
    });
    dialog->open();
}

void MainWindow::editCdData() {
    if (editorRunning()) return;
    const player::Disc& disc = player_->disc();
    const int count = static_cast<int>(disc.tracks.size());
    if (disc.id.empty() || count <= 0) return;
    // The disc's CD-Text is offered for titles its file lacks; read as every
    // title is: it comes from the disc, not the user.
    const QString suggestedTitle =
        QString::fromStdString(discinfo::discTextToUtf8(disc.cdText.title));
    std::vector<QString> suggestedTracks;
    for (const std::string& t : disc.cdText.tracks)
        suggestedTracks.push_back(QString::fromStdString(discinfo::discTextToUtf8(t)));
    discInfoEditor_ =
        new DiscInfoEditor(disc.id, disc.offsets, count, suggestedTitle, suggestedTracks, this);
    discInfoEditor_->setAttribute(Qt::WA_DeleteOnClose);
    DiscInfoEditor* editor = discInfoEditor_;
    connect(editor, &QDialog::finished, this, [this, editor](int result) {
        if (result == QDialog::Accepted && editor->saved()) guarded([&] { reloadTitles(); });
    });
    editor->open();
}

} // namespace app
