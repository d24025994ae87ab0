// SPDX-License-Identifier: MIT
#include "ui/SkinAccessible.h"

#include "ui/BitmapLabel.h"
#include "ui/LedLabel.h"
#include "ui/SkinButton.h"
#include "ui/SkinPanel.h"
#include "ui/SkinValueControl.h"
#include "ui/VisualWidgets.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>

namespace ui {

namespace {

// A text shown on the control, after the title its accessible name gives
// ("Play Time" + "01:05").
QString titled(const QWidget* w, const QString& shown) {
    const QString title = w->accessibleName();
    QString text = shown.trimmed();
    if (title.isEmpty()) return text;
    return text.isEmpty() ? title : title + ' ' + text;
}

class ButtonAccessible : public QAccessibleWidget {
  public:
    explicit ButtonAccessible(SkinFaceButton* b) : QAccessibleWidget(b, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override {
        auto* b = static_cast<SkinFaceButton*>(widget());
        if (t == QAccessible::Name) {
            if (!b->accessibleName().isEmpty()) return b->accessibleName();
            return b->text().isEmpty() ? b->toolTip() : b->text();
        }
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override {
        auto* b = static_cast<SkinFaceButton*>(widget());
        if (name == pressAction() && b->isEnabled())
            b->click();
        else
            QAccessibleWidget::doAction(name);
    }
};

class ValueAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    ValueAccessible(SkinValueControl* c, QAccessible::Role role) : QAccessibleWidget(c, role) {}

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return control()->valueText();
        return QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override { return control()->value(); }
    void setCurrentValue(const QVariant& v) override { control()->setValue(v.toInt()); }
    QVariant maximumValue() const override { return control()->maximum(); }
    QVariant minimumValue() const override { return control()->minimum(); }
    QVariant minimumStepSize() const override { return control()->singleStep(); }

  private:
    SkinValueControl* control() const { return static_cast<SkinValueControl*>(widget()); }
};

// Text the control paints; its name is the text, so a reader hears it.
class PaintedTextAccessible : public QAccessibleWidget {
  public:
    explicit PaintedTextAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name) return QAccessibleWidget::text(t);
        if (auto* l = qobject_cast<LedLabel*>(widget())) return titled(l, l->caption());
        if (auto* l = qobject_cast<BitmapLabel*>(widget())) return titled(l, l->caption());
        if (auto* c = qobject_cast<SkinCaption*>(widget())) return titled(c, c->text());
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* skinFactory(const QString&, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    if (auto* b = qobject_cast<SkinFaceButton*>(object)) return new ButtonAccessible(b);
    if (auto* c = qobject_cast<SkinValueControl*>(object))
        return new ValueAccessible(c, object->inherits("ui::SkinKnob") ? QAccessible::Dial
                                                                       : QAccessible::Slider);
    if (qobject_cast<LedLabel*>(object) || qobject_cast<BitmapLabel*>(object) ||
        qobject_cast<SkinCaption*>(object))
        return new PaintedTextAccessible(static_cast<QWidget*>(object));
    if (qobject_cast<LevelMeterWidget*>(object) || qobject_cast<SpectrumWidget*>(object))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Chart);
    return nullptr;
}

} // namespace

void installSkinAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(skinFactory);
        return true;
    }();
    (void)installed;
}

} // namespace ui
