// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>
#include <QStringList>

class QLabel;
class QListWidget;

namespace app {

// "Multiple/inexact matches found": one line per match of a CDDB query. A
// double click on a line picks it; Escape cancels; Enter does nothing.
// Closed without a pick it counts as Cancel. Main thread.
class MatchChooser : public QDialog {
    Q_OBJECT
  public:
    explicit MatchChooser(const QStringList& lines, QWidget* parent = nullptr);

    // The picked line's index, -1 without a pick.
    int chosen() const { return chosen_; }

    QListWidget* list_ = nullptr; // ListBox1
    QLabel* hint_ = nullptr;      // "Press <ESCAPE> to cancel"

  protected:
    void keyPressEvent(QKeyEvent* e) override;

  private:
    int chosen_ = -1;
};

} // namespace app
