// SPDX-License-Identifier: MIT
#include "ui/VisualWidgets.h"

#include "ui/SkinAccessible.h"

#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QThread>

namespace ui {

namespace {

QRect toQRect(const vis::Rect& r) {
    return QRect(r.x, r.y, r.width, r.height);
}

// Repaints the part a drawing changed: at once on the main thread, posted
// from any other.
template <class Visual> void repaintDirty(QWidget* w, Visual& v) {
    if (QThread::currentThread() == w->thread()) {
        const QRect r = toQRect(v.takeDirty());
        if (!r.isEmpty()) w->update(r);
        return;
    }
    QPointer<QWidget> guard(w);
    QMetaObject::invokeMethod(
        w,
        [guard, &v] {
            if (!guard) return;
            const QRect r = toQRect(v.takeDirty());
            if (!r.isEmpty()) guard->update(r);
        },
        Qt::QueuedConnection);
}

// Wraps the image's pixels without copying them.
void paintImage(QWidget* w, QPaintEvent* e, const vis::Image& img) {
    QPainter p(w);
    const QImage view(reinterpret_cast<const uchar*>(img.pixels()), img.width(), img.height(),
                      img.bytesPerLine(), QImage::Format_RGB32);
    const QRect r = e->rect();
    p.drawImage(r.topLeft(), view, r);
}

} // namespace

LevelMeterWidget::LevelMeterWidget(QWidget* parent) : QWidget(parent) {
    // Every pixel comes from the image: nothing under the widget needs painting.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    installSkinAccessibility();
    meter_.onDrawn = [this] { repaintDirty(this, meter_); };
}

void LevelMeterWidget::paintEvent(QPaintEvent* e) {
    meter_.withImage([&](const vis::Image& img) { paintImage(this, e, img); });
}

void LevelMeterWidget::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    meter_.setSize(width(), height());
}

void LevelMeterWidget::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    meter_.setVisible(true);
}

void LevelMeterWidget::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    meter_.setVisible(false);
}

SpectrumWidget::SpectrumWidget(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    installSkinAccessibility();
    setCursor(Qt::CrossCursor);
    analyser_.onDrawn = [this] { repaintDirty(this, analyser_); };
}

void SpectrumWidget::paintEvent(QPaintEvent* e) {
    analyser_.withImage([&](const vis::Image& img) { paintImage(this, e, img); });
}

void SpectrumWidget::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    analyser_.setSize(width(), height());
}

void SpectrumWidget::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    analyser_.setVisible(true);
}

void SpectrumWidget::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    analyser_.setVisible(false);
}

void SpectrumWidget::mousePressEvent(QMouseEvent* e) {
    pressed_ = e->button() == Qt::LeftButton;
    e->accept();
}

void SpectrumWidget::mouseReleaseEvent(QMouseEvent* e) {
    const bool click =
        pressed_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    pressed_ = false;
    if (click) emit clicked();
}

} // namespace ui
