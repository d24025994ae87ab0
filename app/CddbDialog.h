// SPDX-License-Identifier: MIT
#pragma once

#include "discinfo/CddbRun.h"
#include "discinfo/CddbSession.h"
#include "discinfo/CddbWeb.h"
#include "platform/LineSplitter.h"
#include "platform/http/HttpClient.h"

#include <QDialog>
#include <QPointer>

#include <memory>
#include <string>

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

// "CDDB Query": looks the disc of query up on a CDDB server (the line
// protocol on a socket, or the CGI form over HTTP(S) on a thread of the
// HTTP client), shows the
// progress in its status line and keeps a log of the exchange in a text box
// below its visible area. It ends accepted with the titles (session()) or
// rejected: Cancel, the chooser cancelled, or a failure whose text stays on
// screen for errorPauseMs while the player goes on. Non-blocking: open() it
// and wait for finished(). Main thread.
class CddbDialog : public QDialog {
    Q_OBJECT
  public:
    struct Settings {
        discinfo::CddbServer server;
        std::string user;
        std::string hostName;
        int silenceMs = discinfo::CddbSession::kSilenceMs;
        int quitGraceMs = discinfo::CddbSession::kQuitGraceMs;
        int errorPauseMs = 2000;
    };

    CddbDialog(const std::string& query, int trackCount, const Settings& settings,
               QWidget* parent = nullptr);
    ~CddbDialog() override;

    const discinfo::CddbSession& session() const { return *session_; }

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
    void onReadyRead();
    void onFinished();
    void restartSilence();
    void nextRequest(); // the CGI form's next request, when one is due

    Settings settings_;
    std::unique_ptr<discinfo::CddbSession> session_;
    std::unique_ptr<discinfo::CddbWebExchange> web_;
    platform::HttpFetch fetch_;
    QTcpSocket* socket_ = nullptr;
    QTimer* silence_ = nullptr;
    platform::LineSplitter splitter_;
    bool started_ = false;
    bool connected_ = false;
    size_t logged_ = 0;
};

} // namespace app
