// SPDX-License-Identifier: MIT
#include "app/AboutBox.h"

#include "ui/LedLabel.h"
#include "ui/Skin.h"
#include "ui/SkinPanel.h"
#include "ui/SkinTextButton.h"

#include <QLabel>

namespace app {

QString AboutBox::version() {
    return OPAL_VERSION;
}

std::vector<AboutBox::Library> AboutBox::libraries() {
    return {
        {"Qt " + QString(qVersion()), "windows, menus, tray icon", "LGPL-3.0-only"},
        {"libcdio, libcdio-paranoia", "reading audio CDs", "GPL-3.0-or-later"},
        {"ALSA library", "sound card and mixer", "LGPL-2.1-or-later"},
        {"GNU C++ library", "C++ runtime", "GPL-3.0 with GCC exception"},
    };
}

AboutBox::AboutBox(QWidget* parent) : QDialog(parent) {
    setWindowTitle("About Opal");
    constexpr int kWidth = 348;
    auto* back = new ui::SkinPanel(ui::SkinPanel::Style::Raised, this);

    auto* display = new ui::SkinPanel(ui::SkinPanel::Style::Display, back);
    auto* name = new ui::LedLabel(display);
    name->setNumChars(27);
    name->setCaption("QUAVERO CD PLAYER - OPAL");
    const int ledLeft = (kWidth - 8 - 27 * ui::LedLabel::kCellWidth) / 2;
    name->move(ledLeft, 8);
    auto* ver = new ui::LedLabel(display);
    ver->setNumChars(27);
    ver->setCaption("VERSION " + version());
    ver->move(ledLeft, 8 + ui::LedLabel::kCellHeight + 6);
    display->setGeometry(4, 4, kWidth - 8, 2 * ui::LedLabel::kCellHeight + 22);

    texts_ << "Quavero CD Player - Opal Edition"
           << "Version " + version() << "A digital audio-CD player for Linux. Licence: MIT.";
    texts_ << "Opal uses these libraries:";
    for (const Library& l : libraries())
        texts_ << l.name + " (" + l.use + "): " + l.licence;

    const QString ink = ui::skin::caption().name();
    const QString accent = ui::skin::readoutValue().name();
    QString html = "<div style='color:" + ink + "'><b style='color:" + accent + "'>" + texts_[0] +
                   "</b><br>" + texts_[1] + "<br>" + texts_[2] +
                   "<br><br><b style='color:" + accent + "'>" + texts_[3] +
                   "</b><table width='100%' cellspacing='3'>";
    const QString dim = ui::skin::readoutLabel().name();
    for (const Library& l : libraries())
        html += "<tr><td>" + l.name + "<br><span style='color:" + dim + "'>" + l.use +
                "</span></td><td align='right' valign='top'><i>" + l.licence + "</i></td></tr>";
    html += "</table></div>";

    auto* body = new QLabel(html, back);
    body->setObjectName("aboutText");
    body->setTextFormat(Qt::RichText);
    body->setWordWrap(true);
    QFont f = body->font();
    f.setPixelSize(11);
    body->setFont(f);
    body->setAttribute(Qt::WA_TranslucentBackground);
    const int bodyTop = display->geometry().bottom() + 8;
    body->setFixedWidth(kWidth - 20);
    body->move(10, bodyTop);
    body->adjustSize();

    auto* ok = new ui::SkinTextButton("OK", back);
    ok->setObjectName("aboutOk");
    const int okTop = body->geometry().bottom() + 10;
    ok->setGeometry((kWidth - 57) / 2, okTop, 57, 19);
    connect(ok, &QAbstractButton::clicked, this, &QDialog::accept);

    const int height = okTop + 19 + 8;
    back->setGeometry(0, 0, kWidth, height);
    setFixedSize(kWidth, height);
}

QStringList AboutBox::texts() const {
    return texts_;
}

} // namespace app
