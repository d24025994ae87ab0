// SPDX-License-Identifier: MIT
#pragma once

#include "discinfo/CddbRun.h"
#include "discinfo/CddbSession.h"
#include "discinfo/CddbWeb.h"
#include "discinfo/TitleSources.h"
#include "platform/LineSplitter.h"
#include "platform/http/HttpClient.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QTcpSocket;
class QTimer;

namespace ui {
class SkinTextButton;
}

namespace app {

class MatchChooser;

// "CDDB Query": looks the disc of query up on the title sources of its
// settings, in their order: MusicBrainz (by the disc's MusicBrainz id, over
// HTTP(S)) and a CDDB server (the line protocol on a socket, or the CGI form
// over HTTP(S)); requests over HTTP(S) run on a thread of the HTTP client.
// The first source that knows the disc gives the titles; one that does not,
// that answers without a title, fails or runs out of time (Settings::
// deadlineMs), passes on to the next. MusicBrainz's answer is read on the
// request's thread. It shows the progress in its status line
// and keeps a log of the exchange in a text box below its visible area. It
// ends accepted with the titles (discTitle(), trackTitles()) or rejected:
// Cancel, the chooser cancelled, or every source failing, whose texts stay
// on screen until the user closes the dialog or the next lookup starts,
// while the player goes on. Non-blocking: open()
// it and wait for finished(). Main thread.
class CddbDialog : public QDialog {
    Q_OBJECT
  public:
    struct Settings {
        std::vector<discinfo::TitleSource> sources{discinfo::TitleSource::Cddb};
        discinfo::CddbServer server;
        std::string user;
        std::string hostName;
        std::string musicBrainzServer = discinfo::kDefaultMusicBrainzServer;
        std::string musicBrainzId; // the disc's
        int silenceMs = discinfo::CddbSession::kSilenceMs;
        int quitGraceMs = discinfo::CddbSession::kQuitGraceMs;
        // Each source's whole answer; the user's choosing does not count.
        int deadlineMs = discinfo::kLookupDeadlineMs;
    };

    CddbDialog(const std::string& query, int trackCount, const Settings& settings,
               QWidget* parent = nullptr);
    ~CddbDialog() override;

    // After an accepted end: the disc title and one title per track.
    const std::string& discTitle() const { return discTitle_; }
    const std::vector<std::string>& trackTitles() const { return trackTitles_; }
    // Every source has failed and the dialog shows why: the lookup is over.
    bool failed() const { return failedShown_; }
    // Identifier of the local disc: the query's first word.
    std::string localDiscId() const { return query_.substr(0, query_.find(' ')); }

    QGroupBox* statusBox_ = nullptr; // "  Status  "
    QLabel* status_ = nullptr;       // the progress text
    ui::SkinTextButton* cancelButton_ = nullptr;
    QPlainTextEdit* memo_ = nullptr; // Memo1, the log, out of sight
    QPointer<MatchChooser> chooser_; // while the user chooses

  public slots:
    void reject() override; // Cancel

  protected:
    void showEvent(QShowEvent* e) override;

  private:
    void nextSource();
    void sourceFailed(const std::string& text);
    void startCddb();
    void startMusicBrainz();
    void onMusicBrainzAnswer(const platform::HttpFetch::Result& result);
    // The chooser for lines; picked gets the index, or -1.
    void choose(const std::vector<std::string>& lines, std::function<void(int)> picked);
    void succeed(const std::string& title, const std::vector<std::string>& tracks);
    void onReadyRead();
    void onSessionFinished();
    void restartSilence();
    void nextRequest(); // the CGI form's next request, when one is due
    void syncLog();
    void onDeadline();
    std::string serverText() const; // the current source's

    Settings settings_;
    bool failedShown_ = false;
    std::string query_;
    int trackCount_ = 0;
    size_t nextSource_ = 0;
    discinfo::TitleSource current_ = discinfo::TitleSource::Cddb;
    std::vector<std::string> failures_; // "<source>: <text>"
    std::string lastFailure_;
    std::string discTitle_;
    std::vector<std::string> trackTitles_;
    std::unique_ptr<discinfo::CddbSession> session_;
    std::unique_ptr<discinfo::CddbWebExchange> web_;
    platform::HttpFetch fetch_;
    QTcpSocket* socket_ = nullptr;
    QTimer* silence_ = nullptr;
    QTimer* pace_ = nullptr; // MusicBrainz's one request a second
    QTimer* deadline_ = nullptr;
    platform::LineSplitter splitter_;
    bool started_ = false;
    bool connected_ = false;
    bool ended_ = false;
    size_t logged_ = 0;
};

} // namespace app
