// SPDX-License-Identifier: MIT
#include "app/MatchChooser.h"

#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>

namespace app {

MatchChooser::MatchChooser(const QStringList& lines, QWidget* parent) : QDialog(parent) {
    setWindowTitle("Multiple/inexact matches found");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(363, 84);
    list_ = new QListWidget(this);
    list_->setObjectName("ListBox1");
    list_->setGeometry(4, 4, 355, 60);
    list_->addItems(lines);
    hint_ = new QLabel("Press <ESCAPE> to cancel", this);
    hint_->setObjectName("Label1");
    hint_->setGeometry(4, 66, 355, 16);
    connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        chosen_ = list_->row(item);
        accept();
    });
}

void MatchChooser::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) return;
    QDialog::keyPressEvent(e); // Escape rejects
}

} // namespace app
