// SPDX-License-Identifier: MIT
#include "app/DiscInfoEditor.h"

#include "discinfo/DiscInfoFile.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <utility>

namespace app {

namespace {

// Converts the file's stored bytes with discTextToUtf8. Both the filling of the fields and the
// comparisons in save go through it, so a field that shows a stored title compares equal to it.
QString display(const std::string& bytes) {
    return QString::fromStdString(discinfo::discTextToUtf8(bytes));
}

} // namespace

// The result always has trackCount_ track slots, with "" for anything the file lacks. With 3
// tracks and a file holding 5 titles, only the first 3 are kept; a file holding 2 leaves track 3
// empty.
DiscInfoEditor::Stored DiscInfoEditor::readStored() const {
    Stored stored;
    stored.tracks.assign(static_cast<size_t>(trackCount_), std::string());
    // Without a file, the title and every track are "".
    if (!discinfo::discInfoExists(discId_, offsets_)) return stored;
    discinfo::DiscTitles titles = discinfo::loadDiscInfo(discId_, offsets_);
    stored.title = std::move(titles.title);
    for (size_t i = 0; i < titles.tracks.size() && i < stored.tracks.size(); ++i)
        stored.tracks[i] = std::move(titles.tracks[i]);
    return stored;
}

// A negative trackCount becomes 0, which gives no rows and an empty track list.
DiscInfoEditor::DiscInfoEditor(const std::string& discId, const std::string& offsets,
                               int trackCount, const QString& suggestedTitle,
                               const std::vector<QString>& suggestedTracks, QWidget* parent)
    : QDialog(parent), discId_(discId), offsets_(offsets), trackCount_(std::max(trackCount, 0)) {
    setWindowTitle("Edit CD Data");
    // hasFile alone decides between the file's titles and the suggestions: a file's empty title
    // still wins over a suggestion.
    const bool hasFile = discinfo::discInfoExists(discId, offsets);
    stored_ = readStored();

    auto* layout = new QVBoxLayout(this);
    auto* head = new QFormLayout;
    discTitle_ = new QLineEdit(hasFile ? display(stored_.title) : suggestedTitle, this);
    discTitle_->setObjectName("discTitle");
    head->addRow("Disc title:", discTitle_);
    layout->addLayout(head);
    // shownTitle_ is the baseline that save compares the field against to tell a user edit.
    shownTitle_ = discTitle_->text();

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto* rows = new QWidget(scroll);
    auto* form = new QFormLayout(rows);
    for (int i = 0; i < trackCount_; ++i) {
        const size_t k = static_cast<size_t>(i);
        QString text = display(stored_.tracks[k]);
        // Suggestions apply per track only without a file; tracks past the end of suggestedTracks
        // keep "".
        if (!hasFile && k < suggestedTracks.size()) text = suggestedTracks[k];
        auto* edit = new QLineEdit(text, rows);
        edit->setObjectName(QString("track%1").arg(i + 1));
        form->addRow(QString("Track %1:").arg(i + 1), edit);
        // trackTitles_, shownTracks_ and stored_.tracks share one index and one size, which save
        // relies on.
        trackTitles_.push_back(edit);
        shownTracks_.push_back(text);
    }
    scroll->setWidget(rows);
    layout->addWidget(scroll);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &DiscInfoEditor::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &DiscInfoEditor::reject);
    layout->addWidget(buttons);
    // Height grows 30 pixels per track and is capped at 560: 10 tracks give 420, and 15 give 570,
    // capped to 560.
    resize(420, std::min(120 + 30 * trackCount_, 560));
}

bool DiscInfoEditor::save() {
    // The file as it is now: a lookup may have saved since the editor opened.
    const Stored now = readStored();
    // A field is written when the user changed it, or when it shows a
    // suggestion (CD-Text) for a title the file still lacks as it did at
    // opening. Anything else keeps what the file holds now.
    auto wanted = [](const QLineEdit* edit, const QString& shown, const std::string& before,
                     const std::string& current) {
        if (edit->text() != shown) return true;
        // An unchanged field is written only when the file still holds what it held at opening and
        // the field differs from it. Example: no file, suggestion "A", before "" and now "" means
        // "A" is written; if a lookup saved "B" meanwhile, now differs from before and "B" is
        // kept.
        return current == before && edit->text() != display(current);
    };
    discinfo::DiscInfoUpdate update;
    if (wanted(discTitle_, shownTitle_, stored_.title, now.title)) {
        update.setTitle = true;
        update.title = discTitle_->text().toStdString();
    }
    for (size_t i = 0; i < trackTitles_.size(); ++i)
        if (wanted(trackTitles_[i], shownTracks_[i], stored_.tracks[i], now.tracks[i]))
            update.tracks.emplace_back(static_cast<int>(i), trackTitles_[i]->text().toStdString());
    // Nothing to write leaves the file untouched and returns false.
    if (!update.setTitle && update.tracks.empty()) return false;
    discinfo::updateDiscInfo(discId_, update, offsets_);
    // New baselines, so a second OK writes only edits made after this one.
    stored_ = readStored();
    shownTitle_ = discTitle_->text();
    for (size_t i = 0; i < trackTitles_.size(); ++i)
        shownTracks_[i] = trackTitles_[i]->text();
    return true;
}

void DiscInfoEditor::accept() {
    try {
        // save() runs first on every OK; saved_ stays true once any earlier OK wrote.
        saved_ = save() || saved_;
    } catch (const std::exception& e) {
        // On failure the dialog stays open with the user's text intact.
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(e.what()));
        return; // the edits stay in the dialog
    }
    QDialog::accept();
}

} // namespace app
