// SPDX-License-Identifier: MIT
#pragma once

#include <QIcon>
#include <QMenu>

namespace ui {

// A popup menu with a vertical title strip down its left side (text read
// bottom to top, white and bold on a dark gradient). Main thread only.
class TitleStripMenu : public QMenu {
    Q_OBJECT
  public:
    static constexpr int kStripWidth = 15;

    TitleStripMenu(const QString& stripText, QWidget* parent = nullptr);
    QString stripText() const { return stripText_; }

  protected:
    void paintEvent(QPaintEvent* e) override;

  private:
    QString stripText_;
};

// The menus' pictures, drawn in code: 0 a note (a track), 7 a disc (the
// disc title). Other indexes give an empty icon.
QIcon menuPicture(int index);

} // namespace ui
