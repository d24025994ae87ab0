// SPDX-License-Identifier: MIT
// The window's CDDB lookup against a scripted server on loopback, the title
// editor, and CD-Text titles.
#include "tests/app/AppFixture.h"

#include "app/ControlPanel.h"

#include "app/CddbDialog.h"
#include "app/DiscInfoEditor.h"
#include "app/EmailPrompt.h"
#include "app/MatchChooser.h"
#include "discinfo/DiscId.h"
#include "discinfo/DiscInfoFile.h"
#include "discinfo/MusicBrainz.h"
#include "discinfo/TitleSources.h"
#include "libqpxdae/DiscImage.h"
#include "platform/SettingsStore.h"
#include "platform/cdda/CddaLoader.h"
#include "player/Player.h"
#include "stream/CdReader.h"
#include "tests/support/CddbTestServer.h"
#include "tests/support/HttpTestServer.h"
#include "ui/SkinTextButton.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace app;
using cddbtest::CddbScript;
using cddbtest::Peer;
using cddbtest::ScriptedServer;

namespace {

// Eleven tracks, as the Rammstein entry has.
const char* const kElevenTracks = "disc 150,15150,30150,45150,60150,75150,90150,105150,120150,"
                                  "135150,150150/165150";

void writePlayerText(const char* name, const std::string& text) {
    platform::writeSetting(platform::Scope::Machine, std::string(MainWindow::SettingsKey) + name,
                           text);
}

// The CDDB server of the lookups, alone, and an e-mail address for their
// hello.
void useServer(const std::string& address) {
    writePlayerText("TitleSources", "cddb");
    writePlayerText("CddbServer", address);
    writePlayerText("CddbUser", "tester@example.org");
}

class CddbDialogTest : public AppFixture {
  protected:
    void lookupAt(const ScriptedServer& server) {
        useServer(server.address());
        form->setCddbTimings({3000, 200});
        act(A::GetCdData);
        ASSERT_TRUE(form->lookupRunning());
        dialog = form->cddbDialog();
        QObject::connect(dialog, &QDialog::finished, [this] {
            memo = dialog->memo_->toPlainText();
            status = dialog->status_->text();
        });
    }
    std::string localId() const {
        return discinfo::discIdText(discinfo::discId(form->player().chain().cdReader().toc()));
    }

    QPointer<CddbDialog> dialog;
    QString memo, status;
    // Waits for the lookup to be over; a failed one stays open with its
    // texts, which are taken as they stand.
    bool lookupEnded(int ms = 20000) {
        if (!waitFor([&] { return !form->lookupRunning(); }, ms)) return false;
        if (dialog) {
            memo = dialog->memo_->toPlainText();
            status = dialog->status_->text();
        }
        return true;
    }
};

ScriptedServer cddbServer(const CddbScript& script) {
    return ScriptedServer([script](Peer& p) { cddbtest::serveCddb(p, script); });
}

} // namespace

// The CDDB button runs the lookup; the titles are stored under the local
// disc's identifier (not the server's) and the track menu shows them. The
// log starts "Memo1" and holds the received lines.
TEST_F(CddbDialogTest, ButtonStoresTitlesUnderLocalIdentifier) {
    openWith(kElevenTracks);
    CddbScript script;
    script.queryAnswer = {"200 rock 940c700b Rammstein+Sixtynine / (black) Mutter"};
    ScriptedServer server = cddbServer(script);
    useServer(server.address());
    form->setCddbTimings({3000, 200});
    form->controls().cddbButton()->click();
    ASSERT_TRUE(form->lookupRunning());
    dialog = form->cddbDialog();
    EXPECT_EQ(dialog->windowTitle(), "CDDB Query");
    act(A::GetCdData); // one at a time
    EXPECT_EQ(form->cddbDialog(), dialog);
    QObject::connect(dialog, &QDialog::finished, [this] { memo = dialog->memo_->toPlainText(); });
    ASSERT_TRUE(lookupEnded());

    ASSERT_NE(localId(), "940c700b");
    EXPECT_TRUE(discinfo::discInfoExists(localId()));
    EXPECT_FALSE(discinfo::discInfoExists("940c700b"));
    const auto menu = menuTexts();
    ASSERT_EQ(menu.size(), 13u);
    EXPECT_EQ(menu[0], "Rammstein+Sixtynine / (black) Mutter");
    EXPECT_TRUE(menu[2].startsWith("Mein Herz Brennt (Nun Liebe Kinder Mix) ("))
        << menu[2].toStdString();
    EXPECT_TRUE(memo.startsWith("Memo1\n> 201 test CDDBP server v1.0 ready\n< cddb hello "))
        << memo.toStdString();
    EXPECT_TRUE(memo.contains("\n> TTITLE10=Nebel (Eng Umschlungen Mix)\n"));
    EXPECT_FALSE(memo.contains("< cddb read"));
}

// Three inexact matches: the chooser lists them; Enter does nothing, a
// double click on the second reads it. Escape cancels and stores nothing.
TEST_F(CddbDialogTest, ChooserPicksOrCancels) {
    openWith(kElevenTracks);
    const QStringList lines{"rock 6909aa09 DIRE STRAITS / Dire Straits",
                            "misc 6909aa09 DIRE STRAITS / Second", "folk 6909aa09 Third / Third"};
    for (bool pick : {true, false}) {
        CddbScript script;
        script.queryAnswer = {"211 Found inexact matches, list follows (until terminating `.')"};
        for (const QString& l : lines)
            script.queryAnswer.push_back(l.toStdString());
        script.queryAnswer.push_back(".");
        ScriptedServer server = cddbServer(script);
        lookupAt(server);
        ASSERT_TRUE(
            waitFor([&] { return dialog && dialog->chooser_ && dialog->chooser_->isVisible(); }));
        MatchChooser* chooser = dialog->chooser_;
        EXPECT_EQ(chooser->windowTitle(), "Multiple/inexact matches found");
        ASSERT_EQ(chooser->list_->count(), 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(chooser->list_->item(i)->text(), lines[i]);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(chooser, &enter);
        EXPECT_TRUE(chooser->isVisible());
        if (pick) {
            emit chooser->list_->itemDoubleClicked(chooser->list_->item(1));
        } else {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(chooser, &escape);
        }
        ASSERT_TRUE(lookupEnded());
        const auto got = server.received();
        if (pick) {
            ASSERT_GE(got.size(), 4u);
            EXPECT_EQ(got[3], "cddb read misc 6909aa09");
            EXPECT_EQ(shownDiscTitle(), "DIRE STRAITS / Second");
        } else {
            EXPECT_EQ(got.size(), 3u);
        }
        std::filesystem::remove(discinfo::discInfoFileName(localId()));
    }
}

// The CGI form over HTTPS, without blocking the window: a trusted
// certificate gives the titles; an untrusted one ends the lookup with a
// status that says so, and nothing is written.
TEST_F(CddbDialogTest, CgiFormOverHttps) {
    openWith(kElevenTracks);
    CddbScript script;
    script.queryAnswer = {"200 rock 940c700b Rammstein+Sixtynine / (black) Mutter"};
    cddbtest::HttpTestServer server(
        [script](const cddbtest::HttpSeen& r) { return cddbtest::cddbCgi(r, script); }, true);
    const char* const before = std::getenv("SSL_CERT_FILE");
    const std::string kept = before ? before : "";
    for (bool trusted : {false, true}) {
        SCOPED_TRACE(trusted);
        ::setenv("SSL_CERT_FILE",
                 (trusted ? cddbtest::HttpTestServer::certificateFile()
                          : cddbtest::HttpTestServer::otherCertificateFile())
                     .c_str(),
                 1);
        useServer(server.base() + "/~cddb/cddb.cgi");
        form->setCddbTimings({3000, 200});
        act(A::GetCdData);
        ASSERT_TRUE(form->lookupRunning());
        dialog = form->cddbDialog();
        QObject::connect(dialog, &QDialog::finished, [this] {
            memo = dialog->memo_->toPlainText();
            status = dialog->status_->text();
        });
        bool ticked = false;
        QTimer::singleShot(0, [&] { ticked = true; });
        ASSERT_TRUE(waitFor([&] { return ticked; })) << "the window goes on meanwhile";
        ASSERT_TRUE(lookupEnded(20000));
        if (!trusted) {
            EXPECT_TRUE(status.startsWith(QString::fromStdString(server.base()) +
                                          ": the server's certificate is not trusted"))
                << status.toStdString();
            EXPECT_FALSE(discinfo::discInfoExists(localId()));
            continue;
        }
        EXPECT_EQ(shownDiscTitle(), "Rammstein+Sixtynine / (black) Mutter");
        EXPECT_TRUE(memo.contains("< cddb query " + QString::fromStdString(localId())))
            << memo.toStdString();
        EXPECT_TRUE(memo.contains("\n> TTITLE10=Nebel (Eng Umschlungen Mix)\n"));
        const auto seen = server.requests();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].field("cmd"), "cddb read rock 940c700b");
        EXPECT_EQ(seen[1].field("proto"), "6");
    }
    if (before)
        ::setenv("SSL_CERT_FILE", kept.c_str(), 1);
    else
        ::unsetenv("SSL_CERT_FILE");
}

// Without an e-mail address the lookup first asks for one: OK only for an
// address; Cancel sends nothing; OK stores it and the lookup sends it.
TEST_F(CddbDialogTest, AsksForTheUsersEmailAddress) {
    EXPECT_STREQ(MainWindow::SettingsKey, discinfo::kPlayerSettingsKey);
    openWith(kElevenTracks);
    CddbScript script;
    script.queryAnswer = {"200 rock 940c700b Rammstein+Sixtynine / (black) Mutter"};
    cddbtest::HttpTestServer server(
        [script](const cddbtest::HttpSeen& r) { return cddbtest::cddbCgi(r, script); });
    writePlayerText("CddbServer", server.base());
    writePlayerText("CddbUser", "qpxuser");
    writePlayerText("TitleSources", "cddb");
    form->setCddbTimings({3000, 200});
    for (bool give : {false, true}) {
        act(A::GetCdData);
        ASSERT_TRUE(form->emailPrompt());
        EmailPrompt* prompt = form->emailPrompt();
        EXPECT_TRUE(form->lookupRunning());
        EXPECT_FALSE(form->cddbDialog());
        act(A::GetCdData); // one at a time
        EXPECT_EQ(form->emailPrompt(), prompt);
        QPushButton* ok = prompt->buttons_->button(QDialogButtonBox::Ok);
        for (const char* text : {"", "qpxuser", "me@localhost", "me @example.org"}) {
            prompt->field_->setText(text);
            EXPECT_FALSE(ok->isEnabled()) << text;
        }
        if (!give) {
            prompt->reject();
            ASSERT_TRUE(lookupEnded());
            EXPECT_TRUE(server.requests().empty());
            continue;
        }
        prompt->field_->setText(" me@example.org ");
        ASSERT_TRUE(ok->isEnabled());
        ok->click();
        ASSERT_TRUE(form->cddbDialog());
        ASSERT_TRUE(lookupEnded(20000));
    }
    EXPECT_EQ(platform::readSetting(platform::Scope::Machine,
                                    std::string(MainWindow::SettingsKey) + "CddbUser"),
              "me@example.org");
    EXPECT_EQ(shownDiscTitle(), "Rammstein+Sixtynine / (black) Mutter");
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].field("hello").rfind("me@example.org ", 0), 0u);
}

// Cancel while waiting for the greeting ends at once, without the error
// pause (a pause of ten minutes would hold the dialog open).
TEST_F(CddbDialogTest, CancelWhileConnectingEndsAtOnce) {
    openWith(kElevenTracks);
    ScriptedServer server([](Peer& p) { p.waitClosed(20000); });
    lookupAt(server);
    ASSERT_TRUE(waitFor([&] { return dialog->isVisible(); }));
    dialog->cancelButton_->click();
    EXPECT_TRUE(lookupEnded(5000));
    EXPECT_FALSE(discinfo::discInfoExists(localId()));
}

// A failure's text stays until the user closes it, while the event loop
// (and the player) goes on; it names the server tried; the next lookup
// takes its place; nothing is written.
TEST_F(CddbDialogTest, FailureStaysUntilClosedAndNamesTheServer) {
    openWith(kElevenTracks);
    CddbScript script;
    script.queryAnswer = {"202 No match for disc ID."};
    ScriptedServer server = cddbServer(script);
    lookupAt(server);
    ASSERT_TRUE(waitFor([&] { return dialog && dialog->status_->text() == "Disc not found."; }));
    bool ticked = false;
    QTimer::singleShot(300, [&] { ticked = true; });
    ASSERT_TRUE(waitFor([&] { return ticked; }));
    EXPECT_TRUE(dialog && dialog->isVisible()) << "the text stays";
    EXPECT_FALSE(form->lookupRunning()) << "and holds nothing";
    EXPECT_TRUE(form->hotKeys().accepting());
    dialog->cancelButton_->click();
    EXPECT_TRUE(waitFor([&] { return dialog.isNull() || !dialog->isVisible(); }));
    EXPECT_FALSE(discinfo::discInfoExists(localId()));

    // Nothing listens: the text says where the player tried.
    useServer("127.0.0.1:9");
    act(A::GetCdData);
    QPointer<CddbDialog> refused = form->cddbDialog();
    ASSERT_TRUE(refused);
    ASSERT_TRUE(waitFor([&] { return refused->failed(); }));
    EXPECT_TRUE(refused->status_->text().contains("127.0.0.1:9"))
        << refused->status_->text().toStdString();
    // Asking again closes it and starts afresh.
    act(A::GetCdData);
    EXPECT_TRUE(waitFor([&] { return refused.isNull() || !refused->isVisible(); }));
    ASSERT_TRUE(form->cddbDialog());
    EXPECT_NE(form->cddbDialog(), refused.data());
}

// The editor on a disc without a file: empty rows; OK writes the file and
// the track list shows the titles. OK without a change and Cancel say
// nothing changed, and the track list is left alone.
TEST_F(CddbDialogTest, EditorWritesAndTrackListFollows) {
    openWith("disc 150,15150,32850/57851");
    act(A::EditCdData);
    ASSERT_TRUE(form->editorRunning());
    DiscInfoEditor* editor = form->discInfoEditor();
    ASSERT_EQ(editor->trackTitles_.size(), 3u);
    for (QLineEdit* e : editor->trackTitles_)
        EXPECT_TRUE(e->text().isEmpty());
    editor->discTitle_->setText("Me / Mine");
    editor->trackTitles_[0]->setText("One");
    editor->trackTitles_[1]->setText("Caf\u00e9 = Bar");
    editor->trackTitles_[2]->setText("Three");
    editor->accept();
    ASSERT_TRUE(waitFor([&] { return !form->editorRunning(); }));
    EXPECT_EQ(shownDiscTitle(), "Me / Mine");
    auto menu = menuTexts();
    ASSERT_EQ(menu.size(), 5u);
    EXPECT_TRUE(menu[3].startsWith(QString("Caf\u00e9 = Bar ("))) << menu[3].toStdString();

    // Unchanged OK: nothing written; the file changed behind the editor's
    // back is not shown.
    const std::string file = discinfo::discInfoFileName(localId());
    const auto before = std::filesystem::last_write_time(file);
    act(A::EditCdData);
    editor = form->discInfoEditor();
    EXPECT_EQ(editor->trackTitles_[1]->text(), QString("Caf\u00e9 = Bar"));
    editor->accept();
    ASSERT_TRUE(waitFor([&] { return !form->editorRunning(); }));
    EXPECT_EQ(std::filesystem::last_write_time(file), before);
    discinfo::saveDiscInfo(localId(), "Other / Disc", {"X", "Y", "Z"});
    act(A::EditCdData);
    form->discInfoEditor()->reject();
    ASSERT_TRUE(waitFor([&] { return !form->editorRunning(); }));
    EXPECT_EQ(shownDiscTitle(), "Me / Mine");
    EXPECT_EQ(menuTexts(), menu);
}

// A cue sheet's TITLE and PERFORMER lines reach the display and the track
// menu through CD-Text; nothing is written until the user saves. A track
// without a TITLE keeps its number in the menu and an empty field in the
// editor.
TEST_F(CddbDialogTest, CdTextTitlesFromCueSheet) {
    const std::string dir = apptest::dataDir() + "/../img";
    std::filesystem::create_directories(dir);
    const std::string cue = dir + "/text.cue";
    libqpxdae::DiscLayout layout;
    layout.starts = {150, 15150, 20150};
    layout.leadout = 30150;
    layout.silent = true;
    libqpxdae::writeDiscImage(cue, layout);
    {
        std::ifstream in(cue);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        text = "PERFORMER \"Cue Artist\"\nTITLE \"Cue Album\"\n" + text;
        const size_t t2 = text.find("  TRACK 02 AUDIO\n");
        text.insert(t2 + 17, "    TITLE \"Second Song\"\n");
        const size_t t1 = text.find("  TRACK 01 AUDIO\n");
        text.insert(t1 + 17, "    TITLE \"First Song\"\n");
        std::ofstream(cue) << text;
    }
    auto add = reinterpret_cast<int32_t (*)(const char*)>(
        platform::cdda::cddaLibrarySymbol("qpx_AddImageDrive"));
    ASSERT_NE(add, nullptr);
    const int32_t drive = add(cue.c_str());
    ASSERT_GE(drive, 0);
    platform::writeSetting(platform::Scope::Machine,
                           std::string(MainWindow::SettingsKey) + "DriveIndex",
                           std::to_string(drive));
    createForm();
    ASSERT_TRUE(waitFor([&] { return !menuTexts().empty(); }));
    EXPECT_EQ(shownDiscTitle(), "Cue Artist / Cue Album");
    const auto menu = menuTexts();
    ASSERT_EQ(menu.size(), 5u);
    EXPECT_TRUE(menu[2].startsWith("First Song (")) << menu[2].toStdString();
    EXPECT_TRUE(menu[3].startsWith("Second Song ("));
    EXPECT_TRUE(menu[4].startsWith("Track 3 ("));
    EXPECT_FALSE(discinfo::discInfoExists(localId()));

    act(A::EditCdData);
    EXPECT_EQ(form->discInfoEditor()->trackTitles_[1]->text(), "Second Song");
    EXPECT_EQ(form->discInfoEditor()->trackTitles_[2]->text(), "");
    form->discInfoEditor()->accept();
    ASSERT_TRUE(waitFor([&] { return !form->editorRunning(); }));
    EXPECT_TRUE(discinfo::discInfoExists(localId()));
}

// Two discs can share an identifier: a file written for a disc with other
// track offsets shows no titles, and a lookup for this disc leaves it as
// it is and says so; a file that does not say whose it is (an older one)
// is taken and rewritten with this disc's offsets.
TEST_F(CddbDialogTest, LookupNeverOverwritesAnotherDiscsFile) {
    openWith(kElevenTracks);
    const std::string mine =
        discinfo::cddbQueryOffsets(discinfo::cddbQuery(form->player().chain().cdReader().toc()));
    const std::string file = discinfo::discInfoFileName(localId());
    struct Case {
        const char* what;
        const char* offsets; // the file's; nullptr: no key
        bool kept;
    } cases[] = {
        {"another disc's file", "150 15150 30150", true},
        {"an older file without offsets", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = std::string("[Title]\nTitle=Theirs\n") +
                                   (c.offsets ? std::string("Offsets=") + c.offsets + "\n" : "") +
                                   "[Tracks]\nTrack0=Their Song\n";
        std::ofstream(file, std::ios::binary) << before;
        form->player().reloadTitles();
        EXPECT_EQ(shownDiscTitle().isEmpty(), c.kept);
        messages.clear();

        CddbScript script;
        script.queryAnswer = {"200 rock 940c700b Rammstein+Sixtynine / (black) Mutter"};
        ScriptedServer server = cddbServer(script);
        lookupAt(server);
        ASSERT_TRUE(lookupEnded());
        std::ifstream in(file, std::ios::binary);
        const std::string after((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        if (c.kept) {
            EXPECT_EQ(after, before);
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_TRUE(messages[0].contains("another disc")) << messages[0].toStdString();
            EXPECT_TRUE(shownDiscTitle().isEmpty());
        } else {
            EXPECT_NE(after.find("Offsets=" + mine + "\n"), std::string::npos) << after;
            EXPECT_TRUE(messages.empty());
            EXPECT_EQ(shownDiscTitle(), "Rammstein+Sixtynine / (black) Mutter");
        }
    }
}

namespace {

const char* const kNineTracks = "disc 150,20000,35000,50000,65000,80000,95000,110000,125000/140000";

std::string musicBrainzFile(const std::string& name) {
    std::ifstream in(std::string(OPAL_TEST_DATA_DIR) + "/musicbrainz/" + name, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

cddbtest::HttpReply musicBrainzReply(const std::string& file, int status) {
    cddbtest::HttpReply reply;
    reply.status = status;
    reply.contentType = "application/json";
    reply.body = musicBrainzFile(file);
    return reply;
}

} // namespace

// The sources of the settings in their order: MusicBrainz over HTTPS with
// several releases offers them in the chooser, and the picked one's titles
// are stored; MusicBrainz not knowing the disc passes on to CDDB; both
// failing shows what each said and writes nothing.
TEST_F(CddbDialogTest, MusicBrainzThenCddb) {
    openWith(kNineTracks);
    const std::string discId = discinfo::musicBrainzDiscId(form->player().chain().cdReader().toc());
    const char* const before = std::getenv("SSL_CERT_FILE");
    const std::string kept = before ? before : "";
    ::setenv("SSL_CERT_FILE", cddbtest::HttpTestServer::certificateFile().c_str(), 1);
    writePlayerText("TitleSources", "musicbrainz,cddb");
    writePlayerText("CddbUser", "tester@example.org");
    form->setCddbTimings({3000, 200});
    auto lookup = [&] {
        act(A::GetCdData);
        EXPECT_TRUE(form->lookupRunning());
        dialog = form->cddbDialog();
        QObject::connect(dialog, &QDialog::finished, [this] {
            memo = dialog->memo_->toPlainText();
            status = dialog->status_->text();
        });
    };
    {
        cddbtest::HttpTestServer musicBrainz(
            [](const cddbtest::HttpSeen&) {
                return musicBrainzReply("several-releases.json", 200);
            },
            true);
        writePlayerText("MusicBrainzServer", musicBrainz.base());
        lookup();
        ASSERT_TRUE(
            waitFor([&] { return dialog && dialog->chooser_ && dialog->chooser_->isVisible(); }));
        MatchChooser* chooser = dialog->chooser_;
        ASSERT_EQ(chooser->list_->count(), 2);
        EXPECT_EQ(chooser->list_->item(0)->text(), "Jaco Pastorius / Jaco Pastorius (1976, US)");
        emit chooser->list_->itemDoubleClicked(chooser->list_->item(1));
        ASSERT_TRUE(lookupEnded());
        EXPECT_EQ(shownDiscTitle(), "Jaco Pastorius & Friends / Jaco Pastorius (Legacy Edition)");
        const auto menu = menuTexts();
        ASSERT_EQ(menu.size(), 11u);
        EXPECT_TRUE(menu[4].startsWith("Contin [2Juum (")) << menu[4].toStdString();
        const auto seen = musicBrainz.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].path(), "/ws/2/discid/" + discId);
        // The address is for the CDDB server that asks for it, not here.
        EXPECT_EQ(seen[0].headers.at("user-agent").find("tester@example.org"), std::string::npos);
        std::filesystem::remove(discinfo::discInfoFileName(localId()));
    }
    {
        cddbtest::HttpTestServer musicBrainz(
            [](const cddbtest::HttpSeen&) { return musicBrainzReply("not-found.json", 404); },
            true);
        CddbScript script;
        script.queryAnswer = {"200 jazz 7f09d709 Jaco Pastorius / Jaco Pastorius"};
        cddbtest::HttpTestServer cddb(
            [script](const cddbtest::HttpSeen& r) { return cddbtest::cddbCgi(r, script); });
        writePlayerText("MusicBrainzServer", musicBrainz.base());
        writePlayerText("CddbServer", cddb.base());
        lookup();
        ASSERT_TRUE(lookupEnded());
        EXPECT_EQ(shownDiscTitle(), "Jaco Pastorius / Jaco Pastorius");
        EXPECT_EQ(cddb.requests().size(), 2u);
        EXPECT_TRUE(memo.contains("! MusicBrainz: Disc not found.")) << memo.toStdString();
        std::filesystem::remove(discinfo::discInfoFileName(localId()));
    }
    {
        cddbtest::HttpTestServer musicBrainz(
            [](const cddbtest::HttpSeen&) { return musicBrainzReply("rate-limited.json", 503); },
            true);
        CddbScript script;
        script.queryAnswer = {"202 No match for disc ID."};
        cddbtest::HttpTestServer cddb(
            [script](const cddbtest::HttpSeen& r) { return cddbtest::cddbCgi(r, script); });
        writePlayerText("MusicBrainzServer", musicBrainz.base());
        writePlayerText("CddbServer", cddb.base());
        form->player().reloadTitles();
        lookup();
        ASSERT_TRUE(lookupEnded());
        EXPECT_EQ(status, QString::fromStdString(
                              "MusicBrainz: " + musicBrainz.base() +
                              " is busy (HTTP 503, too many requests); try again in a moment.\n"
                              "CDDB: Disc not found."));
        EXPECT_FALSE(discinfo::discInfoExists(localId()));
    }
    if (before)
        ::setenv("SSL_CERT_FILE", kept.c_str(), 1);
    else
        ::unsetenv("SSL_CERT_FILE");
}

// Each source ends by its deadline, and one that runs out of time, answers
// without a title or has an unreadable server setting (told once, as the
// window's message) passes on to the next in the settings' order, whose
// titles are stored. Alone, such a source leaves the stored titles as they
// were, and the dialog names it.
TEST_F(CddbDialogTest, SlowEmptyOrUnreadableSourcesPassOnToTheNext) {
    openWith(kNineTracks);
    CddbScript script;
    script.queryAnswer = {"200 jazz 7f09d709 Jaco Pastorius / Jaco Pastorius"};
    cddbtest::HttpTestServer cddb(
        [script](const cddbtest::HttpSeen& r) { return cddbtest::cddbCgi(r, script); });
    auto json = [](std::string body, int trickleMs) {
        return [body, trickleMs](const cddbtest::HttpSeen&) {
            cddbtest::HttpReply reply;
            reply.contentType = "application/json";
            reply.body = body;
            reply.trickleMs = trickleMs;
            return reply;
        };
    };
    cddbtest::HttpTestServer trickling(json("{" + std::string(1000, ' ') + "}", 100));
    cddbtest::HttpTestServer empty(json(R"({"releases":[{"title":"","media":[{}]}]})", 0));
    struct Case {
        const char* name;
        std::string musicBrainzSetting;
        std::string told;    // in the log, or as the window's message
        std::string failure; // of MusicBrainz alone
    } cases[] = {
        {"trickling", trickling.base(),
         "! MusicBrainz: " + trickling.base() + " did not send its whole answer within 1 s.",
         trickling.base() + " did not send its whole answer within 1 s."},
        {"no titles", empty.base(), "! MusicBrainz: Disc not found: the answer holds no titles.",
         "Disc not found: the answer holds no titles."},
        {"unreadable", "htp:/mb example",
         "The MusicBrainzServer setting \"htp:/mb example\" is not a server address (such as "
         "https://musicbrainz.org); MusicBrainz is not asked.",
         ""},
    };
    writePlayerText("CddbUser", "tester@example.org");
    writePlayerText("CddbServer", cddb.base());
    form->setCddbTimings({3000, 200, 700});
    const std::string file = discinfo::discInfoFileName(localId());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writePlayerText("MusicBrainzServer", c.musicBrainzSetting);
        writePlayerText("TitleSources", "musicbrainz,cddb");
        messages.clear();
        act(A::GetCdData);
        dialog = form->cddbDialog();
        ASSERT_TRUE(dialog);
        QObject::connect(dialog, &QDialog::finished, [this] {
            memo = dialog->memo_->toPlainText();
            status = dialog->status_->text();
        });
        ASSERT_TRUE(lookupEnded());
        EXPECT_EQ(shownDiscTitle(), "Jaco Pastorius / Jaco Pastorius");
        if (c.failure.empty()) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].toStdString(), c.told);
        } else {
            EXPECT_TRUE(messages.empty());
            EXPECT_TRUE(memo.contains(QString::fromStdString(c.told))) << memo.toStdString();
        }

        // MusicBrainz alone: the stored titles stay.
        std::filesystem::remove(file);
        discinfo::saveDiscInfo(localId(), "Kept / Titles", {"Kept"});
        form->player().reloadTitles();
        writePlayerText("TitleSources", "musicbrainz");
        messages.clear();
        act(A::GetCdData);
        dialog = form->cddbDialog();
        if (c.failure.empty()) {
            EXPECT_FALSE(form->lookupRunning()) << "no source left to ask";
            EXPECT_EQ(messages.size(), 1u);
        } else {
            ASSERT_TRUE(lookupEnded());
            EXPECT_EQ(status.toStdString(), c.failure) << memo.toStdString();
            if (dialog) dialog->close();
        }
        const discinfo::DiscTitles kept = discinfo::loadDiscInfo(localId());
        EXPECT_EQ(kept.title, "Kept / Titles");
        EXPECT_EQ(kept.tracks, std::vector<std::string>{"Kept"});
        std::filesystem::remove(file);
    }
}
