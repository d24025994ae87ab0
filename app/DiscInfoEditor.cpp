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
#include <cctype>
#include <exception>

namespace app {

namespace {

QString display(const std::string& bytes) {
    return QString::fromStdString(discinfo::discTextToUtf8(bytes));
}

// The track index of a "TrackN" key, -1 for any other key.
int trackIndex(const std::string& key) {
    if (key.size() < 6 || key.size() > 7) return -1;
    for (size_t i = 0; i < 5; ++i)
        if (std::tolower(static_cast<unsigned char>(key[i])) != "track"[i]) return -1;
    int n = 0;
    for (size_t i = 5; i < key.size(); ++i) {
        if (key[i] < '0' || key[i] > '9') return -1;
        n = n * 10 + (key[i] - '0');
    }
    return n;
}

} // namespace

DiscInfoEditor::DiscInfoEditor(const std::string& discId, int trackCount,
                               const QString& suggestedTitle,
                               const std::vector<QString>& suggestedTracks, QWidget* parent)
    : QDialog(parent), discId_(discId) {
    setWindowTitle("Edit CD Data");
    storedTracks_.assign(static_cast<size_t>(std::max(trackCount, 0)), std::string());
    const bool hasFile = discinfo::discInfoExists(discId);
    if (hasFile) {
        std::vector<std::string> lines;
        discinfo::loadDiscInfo(discId, storedTitle_, lines);
        for (const std::string& line : lines) {
            const size_t eq = line.find('=');
            const int n = trackIndex(line.substr(0, eq));
            if (n >= 0 && n < trackCount)
                storedTracks_[static_cast<size_t>(n)] = line.substr(eq + 1);
        }
    }

    auto* layout = new QVBoxLayout(this);
    auto* head = new QFormLayout;
    discTitle_ = new QLineEdit(hasFile ? display(storedTitle_) : suggestedTitle, this);
    discTitle_->setObjectName("discTitle");
    head->addRow("Disc title:", discTitle_);
    layout->addLayout(head);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto* rows = new QWidget(scroll);
    auto* form = new QFormLayout(rows);
    for (int i = 0; i < trackCount; ++i) {
        const size_t k = static_cast<size_t>(i);
        QString text = display(storedTracks_[k]);
        if (!hasFile && k < suggestedTracks.size()) text = suggestedTracks[k];
        auto* edit = new QLineEdit(text, rows);
        edit->setObjectName(QString("track%1").arg(i + 1));
        form->addRow(QString("Track %1:").arg(i + 1), edit);
        trackTitles_.push_back(edit);
    }
    scroll->setWidget(rows);
    layout->addWidget(scroll);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &DiscInfoEditor::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &DiscInfoEditor::reject);
    layout->addWidget(buttons);
    resize(420, std::min(120 + 30 * trackCount, 560));
}

bool DiscInfoEditor::save() {
    bool changed = false;
    // A field left as shown keeps the bytes it came from.
    auto bytesOf = [&changed](const QLineEdit* edit, const std::string& stored) {
        if (edit->text() == display(stored)) return stored;
        changed = true;
        return edit->text().toStdString();
    };
    const std::string title = bytesOf(discTitle_, storedTitle_);
    std::vector<std::string> tracks;
    for (size_t i = 0; i < trackTitles_.size(); ++i)
        tracks.push_back(bytesOf(trackTitles_[i], storedTracks_[i]));
    if (!changed) return false;
    discinfo::saveDiscInfo(discId_, title, tracks);
    storedTitle_ = title;
    storedTracks_ = tracks;
    return true;
}

void DiscInfoEditor::accept() {
    try {
        saved_ = save() || saved_;
    } catch (const std::exception& e) {
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(e.what()));
        return; // the edits stay in the dialog
    }
    QDialog::accept();
}

} // namespace app
