// SPDX-License-Identifier: MIT
#include "app/CddbDialog.h"

#include "app/MatchChooser.h"
#include "discinfo/DiscInfoFile.h"
#include "discinfo/MusicBrainz.h"
#include "ui/SkinTextButton.h"

#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QShowEvent>
#include <QTcpSocket>
#include <QTimer>

#include <any>

namespace app {

namespace {

QString shown(const std::string& bytes) {
    return QString::fromStdString(discinfo::discTextToUtf8(bytes));
}

const char* sourceTitle(discinfo::TitleSource source) {
    return source == discinfo::TitleSource::MusicBrainz ? "MusicBrainz" : "CDDB";
}

} // namespace

CddbDialog::CddbDialog(const std::string& query, int trackCount, const Settings& settings,
                       QWidget* parent)
    : QDialog(parent), settings_(settings), query_(query), trackCount_(trackCount) {
    setWindowTitle("CDDB Query");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(284, 127);

    statusBox_ = new QGroupBox("  Status  ", this);
    statusBox_->setGeometry(8, 6, 268, 76);
    status_ = new QLabel("IDLE", statusBox_);
    status_->setObjectName("status");
    status_->setAlignment(Qt::AlignCenter);
    status_->setGeometry(6, 18, 256, 50);
    status_->setWordWrap(true);
    cancelButton_ = new ui::SkinTextButton("Cancel", this);
    cancelButton_->setObjectName("TransparentButton1");
    cancelButton_->setGeometry(113, 96, 57, 19);
    connect(cancelButton_, &QAbstractButton::clicked, this, &CddbDialog::reject);
    // The log lies below the visible area: kept for whoever looks for it.
    memo_ = new QPlainTextEdit(this);
    memo_->setObjectName("Memo1");
    memo_->setReadOnly(true);
    memo_->setGeometry(0, 140, 284, 100);
    memo_->setPlainText("Memo1");

    socket_ = new QTcpSocket(this);
    silence_ = new QTimer(this);
    silence_->setSingleShot(true);
    connect(silence_, &QTimer::timeout, this, [this] {
        if (session_) session_->timedOut();
    });
    pace_ = new QTimer(this);
    pace_->setSingleShot(true);
    deadline_ = new QTimer(this);
    deadline_->setSingleShot(true);
    connect(deadline_, &QTimer::timeout, this, [this] { onDeadline(); });

    connect(socket_, &QTcpSocket::connected, this, [this] {
        if (!session_) return;
        connected_ = true;
        session_->connected();
        restartSilence();
    });
    connect(socket_, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
    connect(socket_, &QTcpSocket::disconnected, this, [this] {
        if (!session_) return;
        onReadyRead();
        session_->closedByServer();
    });
    connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        if (!session_) return;
        if (e == QAbstractSocket::RemoteHostClosedError) {
            onReadyRead();
            session_->closedByServer();
        } else if (!connected_) {
            session_->connectFailed();
        } else {
            session_->fail("Connection error.");
        }
    });
}

CddbDialog::~CddbDialog() {
    if (session_) {
        session_->onSend = nullptr;
        session_->onStatus = nullptr;
        session_->onFinished = nullptr;
    }
    socket_->abort();
}

void CddbDialog::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (started_) return;
    started_ = true;
    nextSource();
}

void CddbDialog::nextSource() {
    if (ended_) return;
    if (nextSource_ >= settings_.sources.size()) {
        // Every source has had its turn: each one's text stays readable
        // until the user closes the dialog (or asks again); the player goes
        // on meanwhile.
        ended_ = true;
        failedShown_ = true;
        QStringList lines;
        if (failures_.size() > 1) {
            for (const std::string& f : failures_)
                lines << shown(f);
        } else {
            lines << shown(lastFailure_.empty() ? std::string(discinfo::kNotFoundText)
                                                : lastFailure_);
        }
        status_->setText(lines.join('\n'));
        return;
    }
    current_ = settings_.sources[nextSource_++];
    // MusicBrainz's time starts when its request goes out: the wait the
    // service asks between two requests is ours, not the server's.
    if (current_ == discinfo::TitleSource::MusicBrainz) {
        startMusicBrainz();
    } else {
        deadline_->start(settings_.deadlineMs);
        startCddb();
    }
}

std::string CddbDialog::serverText() const {
    if (current_ == discinfo::TitleSource::Cddb) return settings_.server.text();
    const std::string origin = platform::httpOrigin(settings_.musicBrainzServer);
    return origin.empty() ? settings_.musicBrainzServer : origin;
}

void CddbDialog::onDeadline() {
    if (ended_) return;
    const std::string text = discinfo::deadlineText(serverText(), settings_.deadlineMs);
    fetch_.cancel();
    pace_->stop();
    if (current_ == discinfo::TitleSource::Cddb && session_ && !session_->finished()) {
        session_->deadlinePassed(text); // onSessionFinished goes on from there
        return;
    }
    if (chooser_) chooser_->close();
    sourceFailed(text);
}

void CddbDialog::sourceFailed(const std::string& text) {
    deadline_->stop();
    // Say what was tried, unless the text names it already.
    const std::string server = current_ == discinfo::TitleSource::MusicBrainz
                                   ? settings_.musicBrainzServer
                                   : settings_.server.text();
    const bool named = server.empty() || text.find(server) != std::string::npos ||
                       text.find(serverText()) != std::string::npos;
    lastFailure_ = !named && !discinfo::isNotFoundText(text) ? text + " (" + server + ")" : text;
    failures_.push_back(std::string(sourceTitle(current_)) + ": " + lastFailure_);
    memo_->appendPlainText(shown("! " + failures_.back()));
    nextSource();
}

void CddbDialog::succeed(const std::string& title, const std::vector<std::string>& tracks) {
    ended_ = true;
    deadline_->stop();
    discTitle_ = title;
    trackTitles_ = tracks;
    accept();
}

void CddbDialog::syncLog() {
    if (!session_) return;
    const auto& log = session_->log();
    for (; logged_ < log.size(); ++logged_)
        memo_->appendPlainText(shown(log[logged_]));
}

void CddbDialog::choose(const std::vector<std::string>& lines, std::function<void(int)> picked) {
    // The user's time to choose is not the server's: the source's time
    // starts afresh once a match is picked.
    deadline_->stop();
    QStringList list;
    for (const std::string& line : lines)
        list << shown(line);
    chooser_ = new MatchChooser(list, this);
    connect(chooser_, &QDialog::finished, this, [c = chooser_.data(), picked = std::move(picked)] {
        const int pick = c->chosen();
        c->deleteLater();
        picked(pick);
    });
    chooser_->open();
}

// ---- CDDB ----------------------------------------------------------------

void CddbDialog::startCddb() {
    discinfo::CddbSession::Config config;
    config.query = query_;
    config.trackCount = trackCount_;
    config.user = settings_.user;
    config.hostName = settings_.hostName;
    config.silenceMs = settings_.silenceMs;
    config.quitGraceMs = settings_.quitGraceMs;
    config.deadlineMs = settings_.deadlineMs;
    config.web = settings_.server.web();
    session_ = std::make_unique<discinfo::CddbSession>(config);
    logged_ = 0;

    session_->onSend = [this](const std::string& line) {
        syncLog();
        const std::string bytes = line + "\r\n";
        socket_->write(bytes.data(), static_cast<qint64>(bytes.size()));
    };
    session_->onStatus = [this](const std::string& text) {
        syncLog();
        status_->setText(shown(text));
    };
    session_->onMatches = [this](const std::vector<discinfo::CddbMatch>& matches) {
        silence_->stop();
        std::vector<std::string> lines;
        lines.reserve(matches.size());
        for (const discinfo::CddbMatch& m : matches)
            lines.push_back(m.line);
        choose(lines, [this](int pick) {
            if (!session_) return;
            session_->choose(pick);
            if (!session_->finished()) deadline_->start(settings_.deadlineMs);
            if (web_)
                nextRequest();
            else if (!session_->finished())
                restartSilence();
        });
    };
    session_->onFinished = [this] {
        syncLog();
        // Leave the socket's and the session's handlers before going on.
        QTimer::singleShot(0, this, [this] { onSessionFinished(); });
    };
    if (config.web) {
        web_ = std::make_unique<discinfo::CddbWebExchange>(*session_, settings_.server);
        auto request = session_->onSend;
        session_->onSend = [this, request](const std::string& line) {
            syncLog();
            request(line);
        };
        web_->start();
        nextRequest();
        return;
    }
    session_->start();
    restartSilence();
    socket_->connectToHost(QString::fromStdString(settings_.server.host), settings_.server.port);
}

void CddbDialog::nextRequest() {
    const std::string url = web_->takeRequest();
    if (url.empty()) return;
    platform::HttpRequest request;
    request.url = url;
    request.userAgent = discinfo::programUserAgent();
    request.silenceMs = session_->silenceLimitMs();
    request.deadlineMs = settings_.deadlineMs;
    request.maxBytes = discinfo::CddbSession::kMaxEntryBytes + 64 * 1024;
    fetch_.start(request, [this](const platform::HttpFetch::Result& result) {
        if (result.ok)
            web_->answered(result.response.status, result.response.body);
        else
            web_->failed(result.errorText);
        if (!session_->finished()) nextRequest();
    });
}

void CddbDialog::restartSilence() {
    silence_->start(session_->silenceLimitMs());
}

void CddbDialog::onReadyRead() {
    if (!session_ || session_->finished()) return;
    const QByteArray bytes = socket_->readAll();
    std::vector<std::string> lines;
    const bool ok = splitter_.feed(bytes.constData(), static_cast<size_t>(bytes.size()), lines);
    for (const std::string& line : lines) {
        if (session_->finished()) return;
        session_->lineReceived(line);
    }
    if (!ok) {
        session_->fail("The server sent a line longer than 64 KiB.");
        return;
    }
    if (!lines.empty() && !session_->finished() && !session_->waitingForChoice()) restartSilence();
}

void CddbDialog::onSessionFinished() {
    silence_->stop();
    socket_->abort();
    fetch_.cancel();
    if (chooser_) chooser_->close();
    if (ended_) return;
    switch (session_->outcome()) {
    case discinfo::CddbSession::Outcome::Ok:
        succeed(session_->discTitle(), session_->trackTitles());
        break;
    case discinfo::CddbSession::Outcome::Failed:
        sourceFailed(session_->errorText());
        break;
    default:
        ended_ = true;
        if (isVisible()) QDialog::reject();
        break;
    }
}

// ---- MusicBrainz -----------------------------------------------------------

void CddbDialog::startMusicBrainz() {
    status_->setText("Asking MusicBrainz ...");
    if (settings_.musicBrainzId.empty()) {
        sourceFailed("The disc has no audio track to look up.");
        return;
    }
    platform::HttpRequest request;
    request.url = discinfo::musicBrainzUrl(settings_.musicBrainzServer, settings_.musicBrainzId);
    request.userAgent = discinfo::programUserAgent();
    request.headers = {"Accept: application/json"};
    request.silenceMs = settings_.silenceMs;
    request.deadlineMs = settings_.deadlineMs;
    request.maxBytes = discinfo::kMusicBrainzMaxBytes;
    memo_->appendPlainText(shown("< GET " + request.url));
    // Read on the request's thread: a large answer must not hold up the
    // window (or the player's controls) while it is parsed.
    platform::HttpFetch::Digest digest = [id = settings_.musicBrainzId, tracks = trackCount_,
                                          server = serverText()](const platform::HttpResponse& r) {
        return std::any(discinfo::readMusicBrainzAnswer(r.status, r.body, id, tracks, server));
    };
    // The service takes one request a second from a program.
    pace_->disconnect();
    connect(pace_, &QTimer::timeout, this, [this, request, digest] {
        discinfo::noteMusicBrainzRequest();
        deadline_->start(settings_.deadlineMs);
        fetch_.start(
            request,
            [this](const platform::HttpFetch::Result& result) { onMusicBrainzAnswer(result); },
            digest);
    });
    pace_->start(discinfo::musicBrainzWaitMs());
}

void CddbDialog::onMusicBrainzAnswer(const platform::HttpFetch::Result& result) {
    if (ended_) return;
    if (!result.ok) {
        sourceFailed(result.errorText);
        return;
    }
    memo_->appendPlainText("> HTTP " + QString::number(result.response.status));
    const auto* read = std::any_cast<discinfo::MusicBrainzAnswer>(&result.digest);
    if (!read) {
        sourceFailed("The answer could not be read.");
        return;
    }
    const discinfo::MusicBrainzAnswer& answer = *read;
    switch (answer.outcome) {
    case discinfo::MusicBrainzAnswer::Outcome::NotFound:
        sourceFailed(answer.errorText.empty() ? discinfo::kNotFoundText : answer.errorText);
        return;
    case discinfo::MusicBrainzAnswer::Outcome::Failed:
        sourceFailed(answer.errorText);
        return;
    case discinfo::MusicBrainzAnswer::Outcome::Found:
        break;
    }
    if (answer.releases.size() == 1) {
        succeed(answer.releases[0].title, answer.releases[0].tracks);
        return;
    }
    std::vector<std::string> lines;
    lines.reserve(answer.releases.size());
    for (const discinfo::MusicBrainzRelease& r : answer.releases)
        lines.push_back(r.line);
    choose(lines, [this, releases = answer.releases](int pick) {
        if (ended_) return;
        if (pick < 0 || static_cast<size_t>(pick) >= releases.size()) {
            ended_ = true;
            if (isVisible()) QDialog::reject();
            return;
        }
        succeed(releases[static_cast<size_t>(pick)].title,
                releases[static_cast<size_t>(pick)].tracks);
    });
}

void CddbDialog::reject() {
    if (!ended_) {
        ended_ = true;
        if (session_ && !session_->finished())
            session_->cancel(); // ends at once, without the pause
        socket_->abort();
        silence_->stop();
        pace_->stop();
        deadline_->stop();
        fetch_.cancel();
        if (chooser_) chooser_->close();
    }
    QDialog::reject();
}

} // namespace app
