// SPDX-License-Identifier: MIT
#include "app/EmailPrompt.h"

#include "discinfo/TitleSources.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

EmailPrompt::EmailPrompt(QWidget* parent) : QDialog(parent) {
    setWindowTitle("CDDB e-mail address");
    text_ = new QLabel("The CDDB server (gnudb) asks every program for the e-mail address of its "
                       "user and may refuse programs that send none. It is sent with each CDDB "
                       "lookup and kept in the settings.\n\nYour e-mail address:",
                       this);
    text_->setWordWrap(true);
    field_ = new QLineEdit(this);
    field_->setObjectName("email");
    field_->setPlaceholderText("you@example.org");
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // accept() runs from this signal only when the trimmed text passes isEmailAddress.
    connect(buttons_, &QDialogButtonBox::accepted, this, [this] {
        if (discinfo::isEmailAddress(address())) accept();
    });
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Runs on every edit and once right away, so OK's state matches the initial empty field before
    // any typing.
    auto check = [this] {
        buttons_->button(QDialogButtonBox::Ok)->setEnabled(discinfo::isEmailAddress(address()));
    };
    connect(field_, &QLineEdit::textChanged, this, check);
    check();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
    layout->addWidget(field_);
    layout->addWidget(buttons_);
    setMinimumWidth(360);
}

std::string EmailPrompt::address() const {
    return field_->text().trimmed().toStdString();
}

} // namespace app
