// SPDX-License-Identifier: MIT
#include "app/CddbDialog.h"

#include "app/MatchChooser.h"
#include "discinfo/DiscInfoFile.h"
#include "discinfo/TitleSources.h"
#include "ui/SkinTextButton.h"

#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QShowEvent>
#include <QTcpSocket>
#include <QTimer>

namespace app {

CddbDialog::CddbDialog(const std::string& query, int trackCount, const Settings& settings,
                       QWidget* parent)
    : QDialog(parent), settings_(settings) {
    setWindowTitle("CDDB Query");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(284, 127);

    statusBox_ = new QGroupBox("  Status  ", this);
    statusBox_->setGeometry(8, 6, 268, 76);
    status_ = new QLabel("IDLE", statusBox_);
    status_->setObjectName("status");
    status_->setAlignment(Qt::AlignCenter);
    status_->setGeometry(6, 24, 256, 36);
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

    discinfo::CddbSession::Config config;
    config.query = query;
    config.trackCount = trackCount;
    config.user = settings.user;
    config.hostName = settings.hostName;
    config.silenceMs = settings.silenceMs;
    config.quitGraceMs = settings.quitGraceMs;
    config.web = settings.server.web();
    session_ = std::make_unique<discinfo::CddbSession>(config);

    socket_ = new QTcpSocket(this);
    silence_ = new QTimer(this);
    silence_->setSingleShot(true);
    connect(silence_, &QTimer::timeout, this, [this] { session_->timedOut(); });

    auto syncLog = [this] {
        const auto& log = session_->log();
        for (; logged_ < log.size(); ++logged_)
            memo_->appendPlainText(QString::fromStdString(discinfo::discTextToUtf8(log[logged_])));
    };
    session_->onSend = [this, syncLog](const std::string& line) {
        syncLog();
        const std::string bytes = line + "\r\n";
        socket_->write(bytes.data(), static_cast<qint64>(bytes.size()));
    };
    session_->onStatus = [this, syncLog](const std::string& text) {
        syncLog();
        status_->setText(QString::fromStdString(discinfo::discTextToUtf8(text)));
    };
    session_->onMatches = [this](const std::vector<discinfo::CddbMatch>& matches) {
        silence_->stop();
        QStringList lines;
        for (const discinfo::CddbMatch& m : matches)
            lines << QString::fromStdString(discinfo::discTextToUtf8(m.line));
        chooser_ = new MatchChooser(lines, this);
        connect(chooser_, &QDialog::finished, this, [this, c = chooser_.data()] {
            const int pick = c->chosen();
            c->deleteLater();
            session_->choose(pick);
            if (web_)
                nextRequest();
            else if (!session_->finished())
                restartSilence();
        });
        chooser_->open();
    };
    session_->onFinished = [this, syncLog] {
        syncLog();
        // Leave the socket's and the session's handlers before closing.
        QTimer::singleShot(0, this, [this] { onFinished(); });
    };
    if (config.web) {
        web_ = std::make_unique<discinfo::CddbWebExchange>(*session_, settings.server);
        auto request = session_->onSend;
        session_->onSend = [request, syncLog](const std::string& line) {
            syncLog();
            request(line);
        };
    }

    connect(socket_, &QTcpSocket::connected, this, [this] {
        connected_ = true;
        session_->connected();
        restartSilence();
    });
    connect(socket_, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
    connect(socket_, &QTcpSocket::disconnected, this, [this] {
        onReadyRead();
        session_->closedByServer();
    });
    connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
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
    session_->onSend = nullptr;
    session_->onStatus = nullptr;
    session_->onFinished = nullptr;
    socket_->abort();
}

void CddbDialog::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (started_) return;
    started_ = true;
    if (web_) {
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
    request.userAgent = discinfo::programUserAgent(settings_.user);
    request.silenceMs = session_->silenceLimitMs();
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
    if (session_->finished()) return;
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

void CddbDialog::reject() {
    if (!session_->finished()) {
        session_->cancel(); // ends at once, without the pause
        socket_->abort();
        fetch_.cancel();
        silence_->stop();
        if (chooser_) chooser_->close();
    }
    QDialog::reject();
}

void CddbDialog::onFinished() {
    silence_->stop();
    socket_->abort();
    fetch_.cancel();
    if (chooser_) chooser_->close();
    switch (session_->outcome()) {
    case discinfo::CddbSession::Outcome::Ok:
        accept();
        break;
    case discinfo::CddbSession::Outcome::Failed:
        // The text stays readable while the player goes on; Cancel ends the
        // pause at once.
        QTimer::singleShot(settings_.errorPauseMs, this, [this] {
            if (isVisible()) QDialog::reject();
        });
        break;
    default:
        if (isVisible()) QDialog::reject();
        break;
    }
}

} // namespace app
