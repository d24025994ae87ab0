// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>
#include <QString>

#include <string>
#include <vector>

class QLineEdit;

namespace app {

// The disc-information editor: the disc title and one row per track of the
// disc discId, filled from its file (titles by their TrackN number) or, for
// a disc without one, from suggestions (CD-Text) or empty. OK writes the
// file in one atomic replacement when something differs from what it held;
// saved() then tells the caller to show the new titles. Titles left as they
// were keep their bytes (Latin-1 stays Latin-1); edited ones are written as
// UTF-8. Non-blocking: open() it and wait for finished(). Main thread.
class DiscInfoEditor : public QDialog {
    Q_OBJECT
  public:
    DiscInfoEditor(const std::string& discId, int trackCount, const QString& suggestedTitle = {},
                   const std::vector<QString>& suggestedTracks = {}, QWidget* parent = nullptr);

    // Writes the file when something changed; true when it did. Throws
    // std::runtime_error("Unable to write to <file>") when it cannot.
    bool save();
    bool saved() const { return saved_; }

    QLineEdit* discTitle_ = nullptr;
    std::vector<QLineEdit*> trackTitles_;

  public slots:
    void accept() override;

  private:
    std::string discId_;
    // What the file holds now (bytes), "" for what it lacks.
    std::string storedTitle_;
    std::vector<std::string> storedTracks_;
    bool saved_ = false;
};

} // namespace app
