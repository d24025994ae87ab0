// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>
#include <QString>

#include <string>
#include <vector>

class QLineEdit;

namespace app {

// The disc-information editor: the disc title and one row per track of the
// disc discId (whose tracks start at offsets, cddbQueryOffsets), filled from
// its file (titles by their TrackN number) or, for a disc without one (or
// whose file is another disc's), from suggestions (CD-Text) or empty. OK
// writes, in one atomic replacement, only the titles the user changed and
// suggestions the file still lacks; every other key keeps what the file
// holds at OK, so titles a lookup saved meanwhile survive. saved() then
// tells the caller to show the new titles. Edited titles are written as
// UTF-8. Non-blocking: open() it and wait for finished(). Main thread.
class DiscInfoEditor : public QDialog {
    Q_OBJECT
  public:
    DiscInfoEditor(const std::string& discId, const std::string& offsets, int trackCount,
                   const QString& suggestedTitle = {},
                   const std::vector<QString>& suggestedTracks = {}, QWidget* parent = nullptr);

    // Writes what changed; true when something was written. Throws
    // std::runtime_error("Unable to write to <file>") when it cannot, and
    // discinfo::DiscInfoConflict when the file is another disc's.
    bool save();
    bool saved() const { return saved_; }

    QLineEdit* discTitle_ = nullptr;
    std::vector<QLineEdit*> trackTitles_;

  public slots:
    void accept() override;

  private:
    // The file's title and track titles (bytes), "" for what it lacks.
    struct Stored {
        std::string title;
        std::vector<std::string> tracks;
    };
    Stored readStored() const;

    std::string discId_;
    std::string offsets_;
    int trackCount_ = 0;
    // What the file held when the fields were last filled or saved, and
    // what the fields showed then.
    Stored stored_;
    QString shownTitle_;
    std::vector<QString> shownTracks_;
    bool saved_ = false;
};

} // namespace app
