// SPDX-License-Identifier: MIT
#pragma once

#include "ui/SkinPanel.h"

#include <QString>

#include <array>

namespace ui {
class BitmapLabel;
class LedLabel;
class SpectrumWidget;
} // namespace ui

namespace app {

// The black display: the track number and the text in dot-matrix type, the
// spectrum analyser under them and the read-out strip (play time, track
// time, disc time, track count) along the bottom. It owns these; the window
// decides what they show. A right click on the text asks for the track
// menu; a click on the analyser switches its scales. Main thread only.
class DisplayPanel : public ui::SkinPanel {
    Q_OBJECT
  public:
    enum Readout { PlayTime, TrackTime, DiscTime, TrackCount, kReadoutCount };

    explicit DisplayPanel(QWidget* parent = nullptr);

    // ---- The text ----
    // What the display holds (a scrolling text starts with a display's
    // width of spaces).
    QString text() const;
    // How many characters the display shows at once.
    int columns() const;
    // A message that stands still, painted at once: the command that
    // follows may hold the thread a moment.
    void showStatus(const QString& text);
    // A text that scrolls when it is wider than the display and stands
    // still otherwise. restart false keeps a scroll under way when the
    // text is the one already shown.
    void showText(const QString& text, bool restart = true);
    // The text as it stands, scroll position included, to come back to.
    struct Snapshot {
        QString text;
        bool scroll = false;
        int step = 0;
    };
    Snapshot snapshot() const;
    void restore(const Snapshot& s);
    // The snapshot showText(text) would make.
    Snapshot textSnapshot(const QString& text) const;

    // ---- Track number and read-outs ----
    void setTrackNumber(const QString& text);
    QString trackNumber() const;
    void setReadout(Readout r, const QString& text);
    QString readout(Readout r) const;
    ui::BitmapLabel* readoutLabel(Readout r) const { return labels_[size_t(r)]; }
    ui::BitmapLabel* readoutValue(Readout r) const { return values_[size_t(r)]; }
    QWidget* readoutStrip() const { return readoutStrip_; }

    // ---- The analyser ----
    ui::SpectrumWidget* analyser() const { return analyser_; }
    // The analyser's style number, 0..6.
    void setSpectrumStyle(int style);

    ui::LedLabel* textLabel() const { return display_; }

  signals:
    void trackMenuRequested(const QPoint& globalPos);

  private:
    void onAnalyserClicked();

    ui::LedLabel* trackNumber_ = nullptr;
    ui::LedLabel* display_ = nullptr;
    QWidget* readoutStrip_ = nullptr;
    std::array<ui::BitmapLabel*, kReadoutCount> labels_{};
    std::array<ui::BitmapLabel*, kReadoutCount> values_{};
    ui::SpectrumWidget* analyser_ = nullptr;
};

} // namespace app
