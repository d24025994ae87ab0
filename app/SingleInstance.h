// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <string>

class QLocalServer;
class QLocalSocket;

namespace app {

// The single-instance rule. The first instance holds an advisory lock on a
// file in $XDG_RUNTIME_DIR named by the instance text, and listens on a
// local socket beside it; a later instance finds the lock taken, asks the
// first one over the socket to raise its window, or to play the disc named
// on its command line, and ends. The lock goes with the process, so a
// crashed player never blocks the next start. The socket is the user's own
// (in the user's private folder, open to the user only); what comes over it
// is still read line by line with a bound on a line's length.
// Main thread only.
class SingleInstance : public QObject {
    Q_OBJECT
  public:
    // "Orvo`s Quavero CD Player(TM) Opal Edition".
    static QString instanceText();
    // $XDG_RUNTIME_DIR, else a private directory under the temporary one
    // ("opal-<uid>", made with mode 0700); empty when that name is taken by
    // something that is not our own private folder. Without a folder the
    // player runs without the single-instance check.
    static QString runtimeDir();
    // Why dir (made when missing) is not a real folder of this user that
    // only this user may use, or "" when it is.
    static QString privateFolderProblem(const QString& dir);

    SingleInstance();
    ~SingleInstance() override;

    // True: this is the first instance; the lock is held until destruction.
    // False: another instance runs and has been asked to raise its window,
    // or, with disc (an absolute path, as bytes), to play that disc; handOverProblem
    // then says whether it did.
    bool acquire(const std::string& disc = {});
    // After acquire() returned false for a disc: "" when the running player
    // took the disc up, otherwise why not (its words, or that it did not
    // answer).
    const QString& handOverProblem() const { return handOverProblem_; }

    // Called in the first instance when a later one asks for the window.
    std::function<void()> onRaise;
    // Called in the first instance with the disc a later one names: ""
    // when it is taken up and plays, otherwise why not.
    std::function<QString(const std::string& disc)> onOpen;

  private:
    void listen();
    void answer(QLocalSocket* s);
    static void askFirstToRaise();
    QString askFirstToOpen(const std::string& disc);

    int lockFd_ = -1;
    QLocalServer* server_ = nullptr;
    QString handOverProblem_;
};

} // namespace app
