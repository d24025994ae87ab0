// SPDX-License-Identifier: MIT
// A first start on a machine that lacks what the player needs: a sound
// card, a drive that opens, a disc to look up. Each is said once, in words
// that say what to do.
#include "tests/app/AppFixture.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <fstream>

namespace {

using MainWindowFirstStart = AppFixture;

const QString kDriveAdvice =
    " Put an audio CD in a drive, or choose a drive or a disc image in Properties.";

int count(const std::vector<QString>& texts, const QString& text) {
    return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

} // namespace

// Without a sound card the player says so and goes no further; it does not
// play on its silent virtual card unless that is chosen. (An empty ALSA
// configuration stands for a machine without sound hardware.)
TEST_F(MainWindowFirstStart, NoSoundCardIsSaidNotPlayedSilently) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::ofstream(dir.filePath("asound.conf").toStdString()).flush();
    QProcess player;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("OPAL_AUDIO");
    env.insert("ALSA_CONFIG_PATH", dir.filePath("asound.conf"));
    player.setProcessEnvironment(env);
    player.start(QCoreApplication::applicationDirPath() + "/opal", {});
    ASSERT_TRUE(player.waitForStarted(10000));
    QByteArray err;
    // The error box waits for its OK; stderr says the same meanwhile.
    const bool said = waitFor([&] {
        err += player.readAllStandardError();
        return err.contains("No WaveOut devices detected. Check your sound card installation and "
                            "try again !") ||
               player.state() == QProcess::NotRunning;
    });
    player.terminate();
    player.waitForFinished(30000);
    EXPECT_TRUE(said);
    EXPECT_TRUE(err.contains("OPAL_AUDIO=virtual")) << err.toStdString();
}

// A drive that cannot be opened keeps "Device Not Available" in the display
// and is explained once, after the window shows, not at every poll that
// tries it again.
TEST_F(MainWindowFirstStart, UnavailableDriveIsExplainedOnce) {
    apptest::sim("busy on");
    openWith("disc 150,225,300/375");
    EXPECT_EQ(form->display().text(), "Device Not Available");
    const QString advice = "The CD drive cannot be opened." + kDriveAdvice;
    ASSERT_TRUE(waitFor([&] { return count(messages, advice) > 0; }));
    for (int i = 0; i < 3; ++i)
        poll();
    EXPECT_EQ(form->display().text(), "Device Not Available");
    EXPECT_EQ(count(messages, advice), 1);
    apptest::sim("busy off");
    poll();
    EXPECT_EQ(form->display().text(), "Disc Inserted");
    EXPECT_EQ(count(messages, advice), 1);
}

// A drive that opens gives no advice, with a disc or without one; the CDDB
// button with nothing to look up says why it does nothing.
TEST_F(MainWindowFirstStart, CddbWithoutAnAudioDiscSaysWhy) {
    const QString why = "No audio CD in the drive: nothing to look up.";
    struct Case {
        const char* disc;
        bool lookup;
    };
    const Case cases[] = {{"nodisc", false}, {"open", false}, {"disc 150,225,300/375", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disc);
        apptest::sim("close");
        openWith(c.disc);
        poll();
        act(A::GetCdData);
        QCoreApplication::processEvents();
        EXPECT_EQ(count(messages, why), c.lookup ? 0 : 1);
        EXPECT_EQ(form->lookupRunning(), c.lookup);
        for (const QString& m : messages)
            EXPECT_FALSE(m.endsWith(kDriveAdvice)) << m.toStdString();
        form.reset();
        messages.clear();
    }
}
