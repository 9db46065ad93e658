#include "platform/widgets/accessible.h"

#include <QAccessibleWidget>
#include <QLineEdit>

#include "platform/widgets/flatcombobox.h"
#include "platform/widgets/flatprogressbar.h"

namespace tessaroy {

namespace {

class AccessiblePressable final : public QAccessibleWidget {
  public:
    AccessiblePressable(QWidget* widget, Pressable& pressable)
        : QAccessibleWidget(widget, QAccessible::Button), pressable_(pressable) {}

    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (name == pressAction() && widget()->isEnabled()) {
            pressable_.press();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

  private:
    Pressable& pressable_;
};

class AccessibleBar final : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit AccessibleBar(FlatProgressBar* bar)
        : QAccessibleWidget(bar, QAccessible::ProgressBar), bar_(bar) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text type) const override {
        if (type == QAccessible::Value) return QStringLiteral("%1%").arg(percent());
        return QAccessibleWidget::text(type);
    }
    QVariant currentValue() const override { return qlonglong(bar_->range().position()); }
    // The bar follows the work; nothing else moves it.
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return qlonglong(bar_->range().maximum()); }
    QVariant minimumValue() const override { return qlonglong(bar_->range().minimum()); }
    QVariant minimumStepSize() const override { return 0; }

  private:
    int percent() const {
        const double lowest = double(bar_->range().minimum());
        const double span = double(bar_->range().maximum()) - lowest;
        if (span <= 0) return 0;
        return static_cast<int>((double(bar_->range().position()) - lowest) * 100 / span);
    }

    FlatProgressBar* bar_;
};

// Qt names a combo box on Linux by its text, leaving its label to a relation that the flat
// combo box has no label for: this one says what the box is (its accessible name), and
// holds its text as the value.
class AccessibleCombo final : public QAccessibleWidget {
  public:
    explicit AccessibleCombo(FlatComboBox* combo)
        : QAccessibleWidget(combo, QAccessible::ComboBox), combo_(combo) {}

    QString text(QAccessible::Text type) const override {
        if (type == QAccessible::Name) return combo_->accessibleName();
        if (type == QAccessible::Value) return combo_->currentText();
        return QAccessibleWidget::text(type);
    }
    QStringList actionNames() const override {
        return QStringList{showMenuAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (name == showMenuAction() && combo_->isEnabled()) {
            combo_->showPopup();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

  private:
    FlatComboBox* combo_;
};

// Qt shows a window made of a plain widget as a nameless filler: screen readers announce a
// window by its frame (or dialog) and its caption. Menus, hints and Qt's own windows (which
// derive from QWidget too) keep what Qt shows them as.
bool isOwnWindow(const QWidget* widget) {
    const QMetaObject* type = widget->metaObject();
    const Qt::WindowType kind = widget->windowType();
    return (kind == Qt::Window || kind == Qt::Dialog) &&
           (type == &QWidget::staticMetaObject || type->superClass() == &QWidget::staticMetaObject);
}

QAccessibleInterface* makeAccessible(const QString&, QObject* object) {
    if (auto* bar = qobject_cast<FlatProgressBar*>(object)) return new AccessibleBar(bar);
    if (auto* combo = qobject_cast<FlatComboBox*>(object)) return new AccessibleCombo(combo);
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget && isOwnWindow(widget)) {
        const bool dialog = widget->windowType() == Qt::Dialog;
        return new QAccessibleWidget(widget, dialog ? QAccessible::Dialog : QAccessible::Window);
    }
    if (auto* pressable = dynamic_cast<Pressable*>(object); widget && pressable)
        return new AccessiblePressable(widget, *pressable);
    return nullptr;
}

}  // namespace

void installAccessibleControls() {
    [[maybe_unused]] static const bool installed =
        (QAccessible::installFactory(makeAccessible), true);
}

}  // namespace tessaroy
