// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>

#include <string>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace app {

// "CDDB e-mail address": asks for the address the CDDB lookup sends in its
// hello, which gnudb requires of every program. OK is enabled only for an
// e-mail address (discinfo::isEmailAddress). Main thread.
class EmailPrompt : public QDialog {
    Q_OBJECT
  public:
    explicit EmailPrompt(QWidget* parent = nullptr);

    // The address typed, without surrounding spaces.
    std::string address() const;

    QLabel* text_ = nullptr;
    QLineEdit* field_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
};

} // namespace app
