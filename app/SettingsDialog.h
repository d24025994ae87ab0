// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>
#include <QStringList>

#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace player {
class Player;
}

namespace app {

// The settings dialog "Quavero CD Player Config": the CD drive, its command
// set, the read mode, the read speed and spin-down, the title sources, the CDDB server and user,
// the sound card, the wave output's callback type and multi-monitor dragging. Every opening reads
// the stored values again; OK writes them back (the dialog stays open when a
// write fails and the error is shown); Cancel and closing write nothing.
// A control the user left as it opened writes back the stored text
// unchanged, so a value the dialog cannot show (a drive that is unplugged,
// a number out of range, a server not in the list, which is added to it)
// is never lost by pressing OK.
// The dialog touches no component: the window's loadSettings takes the
// values up after OK. Main thread only.
class SettingsDialog : public QDialog {
    Q_OBJECT
  public:
    // The server list, gnudb's CGI form over HTTPS first (the lookup's
    // server when "CddbServer" is missing), then servers of the line
    // protocol, "localhost" last.
    static QStringList cddbServers();
    // The orders of the title sources offered: shown text, "TitleSources".
    static std::vector<std::pair<QString, QString>> titleSourceChoices();
    // The drive types, in the order the reader's DriveType has them.
    static QStringList driveTypes();

    // The drive and sound-card lists come from player (only read).
    explicit SettingsDialog(player::Player& player, QWidget* parent = nullptr);

    QComboBox* driveList_ = nullptr;     // "DriveIndex"
    QComboBox* driveTypeList_ = nullptr; // "DriveType"
    QComboBox* readModeList_ = nullptr;  // "CopyMode"
    QComboBox* speedList_ = nullptr;     // "ReadSpeed" (the item's data)
    QComboBox* spinDownList_ = nullptr;  // "SpinDownMinutes" (the item's data)
    QComboBox* careList_ = nullptr;      // "ReadCare" (none stored: jitter correction)
    QCheckBox* deEmphasisBox_ = nullptr; // "DeEmphasis" ("0": never)
    QComboBox* sourceList_ = nullptr;    // "TitleSources"
    QComboBox* serverList_ = nullptr;    // "CddbServer" (the text)
    QLineEdit* userField_ = nullptr;     // "CddbUser"
    QComboBox* cardList_ = nullptr;      // "SoundCard"
    QComboBox* callbackList_ = nullptr;  // "CallBack"
    QCheckBox* multiMonBox_ = nullptr;   // "MultiMon", user scope
    QPushButton* okButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;

    // Writes the choices, in order; throws when a write fails.
    void store() const;

  protected:
    void showEvent(QShowEvent* e) override;

  private:
    // What a control showed when the dialog opened, and the stored text
    // behind it.
    struct Stored {
        std::string text;
        bool exists = false;
        int index = -1; // a list's selection
        QString shown;  // a field's text
        bool checked = false;
    };
    // The text to write: the stored one while the control is as it opened.
    static std::string keep(const Stored& s, bool untouched, const std::string& chosen);

    void onOk();
    void preselect();
    Stored readStored(const char* name, bool userScope = false) const;

    Stored driveIndex_, driveType_, copyMode_, sources_, server_, user_, soundCard_, callback_,
        multiMon_, speed_, spinDown_, care_, deEmphasis_;
};

} // namespace app
