// SPDX-License-Identifier: MIT
#include "tests/app/AppFixture.h"

#include "app/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using SingleInstanceTest = AppFixture;

// A second start finds the first instance, asks it to raise its window and
// ends at once; the first keeps running.
TEST_F(SingleInstanceTest, SecondInstanceRaisesTheFirst) {
    app::SingleInstance first;
    ASSERT_TRUE(first.acquire());
    int raised = 0;
    first.onRaise = [&] { ++raised; };

    app::SingleInstance sameProcess;
    EXPECT_FALSE(sameProcess.acquire());
    ASSERT_TRUE(waitFor([&] { return raised == 1; }));

    QProcess second;
    second.start(QCoreApplication::applicationDirPath() + "/opal", {});
    ASSERT_TRUE(second.waitForStarted(10000));
    ASSERT_TRUE(waitFor([&] { return second.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    ASSERT_TRUE(waitFor([&] { return raised == 2; }));
}

// Without $XDG_RUNTIME_DIR the lock lives in /tmp/opal-<uid>, a name any
// local user could take first. Only a real folder of ours that no one else
// may use is taken; anything else is refused (the player then runs without
// the check) and nothing is created through it.
TEST_F(SingleInstanceTest, LockFolderInTheSharedTemporaryFolderMustBeOurs) {
    const QString tmp = QDir::tempPath() + "/opal-instance-test-" + QString::number(::getpid());
    QDir(tmp).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(tmp + "/elsewhere"));
    const QByteArray base = QFile::encodeName(tmp);
    struct Case {
        const char* name;
        std::function<void(const QByteArray&)> plant;
        bool accepted;
    } cases[] = {
        {"missing: made private", [](const QByteArray&) {}, true},
        {"a link to another folder",
         [&](const QByteArray& p) {
             ASSERT_EQ(::symlink((base + "/elsewhere").constData(), p), 0);
         },
         false},
        {"open to everyone",
         [](const QByteArray& p) {
             ASSERT_EQ(::mkdir(p, 0777), 0);
             ::chmod(p, 0777);
         },
         false},
        {"a file", [](const QByteArray& p) { ASSERT_GE(::creat(p, 0600), 0); }, false},
        {"another user's",
         [](const QByteArray& p) {
             ASSERT_EQ(::mkdir(p, 0700), 0);
             // Only root can give it away; for others it stays ours.
             if (::chown(p, ::getuid() + 1, ::getgid()) != 0) {
             }
         },
         ::geteuid() != 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = tmp + "/opal-1000";
        const QByteArray path = QFile::encodeName(dir);
        ::unlink(path);
        ::rmdir(path);
        c.plant(path);
        const QString why = app::SingleInstance::privateFolderProblem(dir);
        EXPECT_EQ(why.isEmpty(), c.accepted) << why.toStdString();
        if (c.accepted) {
            struct stat st {};
            ASSERT_EQ(::lstat(path, &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        }
    }
    EXPECT_TRUE(QDir(tmp + "/elsewhere").isEmpty());
    QDir(tmp).removeRecursively();

    // And the program itself, with the folder taken by a link: it starts,
    // says why it cannot check for a running player, and creates nothing
    // through the link.
    const QString shared = tmp + "-tmp";
    QDir(shared).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(shared + "/target"));
    ASSERT_EQ(
        ::symlink(QFile::encodeName(shared + "/target").constData(),
                  QFile::encodeName(shared + "/opal-" + QString::number(::getuid())).constData()),
        0);
    QProcess player;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("XDG_RUNTIME_DIR");
    env.insert("TMPDIR", shared);
    env.insert("OPAL_AUDIO", "virtual");
    player.setProcessEnvironment(env);
    player.start(QCoreApplication::applicationDirPath() + "/opal", {});
    ASSERT_TRUE(player.waitForStarted(10000));
    QByteArray errors;
    ASSERT_TRUE(waitFor([&] {
        errors += player.readAllStandardError();
        return player.state() != QProcess::Running ||
               errors.contains("not checking for a running player");
    })) << errors.toStdString();
    EXPECT_EQ(player.state(), QProcess::Running);
    player.terminate();
    ASSERT_TRUE(waitFor([&] { return player.state() == QProcess::NotRunning; }, 30000));
    EXPECT_TRUE(QDir(shared + "/target").isEmpty());
    QDir(shared).removeRecursively();
}

// A disc named to a later start is handed to the player that runs, which
// takes it up and plays it; the later start ends with status 0. A disc it
// cannot take is refused in its words, and a path that does not exist is
// said on stderr, from a first start and from a later one, with status 1.
TEST_F(SingleInstanceTest, ADiscNamedToASecondStartIsPlayedByTheFirst) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString demo = QCoreApplication::applicationDirPath() + "/demo/";
    // A copy of the demo disc: the disc handed over is not the one the
    // settings' drive holds. A cue sheet without its audio file is a disc
    // the library cannot read.
    ASSERT_TRUE(QDir(dir.path()).mkpath("copy"));
    for (const QString& name : QDir(demo).entryList({"demo.*"}, QDir::Files))
        ASSERT_TRUE(QFile::copy(demo + name, dir.filePath("copy/" + name)));
    ASSERT_TRUE(QFile::copy(demo + "demo.cue", dir.filePath("broken.cue")));
    {
        QFile text(dir.filePath("notes.txt"));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("not a disc\n");
    }
    const QString heard = dir.filePath("heard.wav");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("OPAL_AUDIO", "virtual");
    env.insert("OPAL_VIRTUAL_AUDIO_WAV", heard);
    auto start = [&](QProcess& p, const QStringList& args) {
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationDirPath() + "/opal", args);
        return p.waitForStarted(10000);
    };
    auto finish = [&](QProcess& p) {
        return waitFor([&] { return p.state() == QProcess::NotRunning; }, 30000);
    };
    const QString missing = dir.filePath("gone.cue");

    // With no player running, the start itself says so.
    QProcess alone;
    ASSERT_TRUE(start(alone, {missing}));
    ASSERT_TRUE(finish(alone));
    EXPECT_EQ(alone.exitCode(), 1);
    EXPECT_EQ(alone.readAllStandardError(),
              "opal: " + missing.toUtf8() + ": No such file or directory\n");

    // The first listens once it holds the lock.
    const QString socket =
        app::SingleInstance::runtimeDir() + "/" + app::SingleInstance::instanceText() + ".sock";
    QLocalServer::removeServer(socket);
    QProcess first;
    ASSERT_TRUE(start(first, {}));
    ASSERT_TRUE(waitFor([&] { return QFile::exists(socket); }));
    EXPECT_FALSE(QFile::exists(heard)) << "nothing plays before a disc is handed over";

    const struct {
        QString arg;
        int exit;
        QByteArray err;
    } cases[] = {
        {missing, 1, "opal: " + missing.toUtf8() + ": No such file or directory\n"},
        {dir.filePath("notes.txt"), 1,
         "opal: " + dir.filePath("notes.txt").toUtf8() +
             " is neither a disc image (.cue, .toc, .nrg) nor a CD drive\n"},
        // Said in the library's words, after the path.
        {dir.filePath("broken.cue"), 1, "opal: " + dir.filePath("broken.cue").toUtf8() + ": "},
        {dir.filePath("copy/demo.cue"), 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg.toStdString());
        QProcess second;
        ASSERT_TRUE(start(second, {c.arg}));
        ASSERT_TRUE(finish(second));
        EXPECT_EQ(second.exitCode(), c.exit);
        const QByteArray err = second.readAllStandardError();
        if (c.err.endsWith(": "))
            EXPECT_TRUE(err.startsWith(c.err) && err.endsWith("\n") && err.count('\n') == 1)
                << err.toStdString();
        else
            EXPECT_EQ(err, c.err);
        EXPECT_EQ(first.state(), QProcess::Running);
    }
    // The first plays the disc it was handed: the card hears it.
    EXPECT_TRUE(waitFor([&] { return QFileInfo(heard).size() > 100000; }))
        << first.readAllStandardError().toStdString();
    first.terminate();
    ASSERT_TRUE(finish(first));
}
