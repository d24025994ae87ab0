// SPDX-License-Identifier: MIT
#pragma once

#include "ui/SkinButton.h"

namespace ui {

// A skinned push button with a short caption ("About", "Properties"), in the
// same graphite face as the symbol buttons: hover lights the caption, a press
// sinks the face by a pixel, a disabled button shows a dim caption and takes
// no clicks. Main thread only.
class SkinTextButton : public SkinFaceButton {
    Q_OBJECT
  public:
    explicit SkinTextButton(const QString& caption, QWidget* parent = nullptr);

    QSize sizeHint() const override { return QSize(57, 19); }

  protected:
    void paintEvent(QPaintEvent* e) override;
};

} // namespace ui
