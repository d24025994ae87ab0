// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>
#include <QString>

#include <vector>

namespace app {

// The about box: the player's name and version, and the libraries it uses
// with their licences, drawn in the player's skin. Shown modally by the
// "About" button; OK or Escape closes it. Main thread only.
class AboutBox : public QDialog {
    Q_OBJECT
  public:
    struct Library {
        QString name;
        QString use;
        QString licence;
    };
    // The program's version, as the build gives it ("0.1.0").
    static QString version();
    // Every library the player runs on, in the order the box lists them.
    static std::vector<Library> libraries();

    explicit AboutBox(QWidget* parent = nullptr);

    // Everything the box says, one line per text (for a reader and tests).
    QStringList texts() const;

  private:
    QStringList texts_;
};

} // namespace app
