#include "platform/widgets/accessible.h"

#include <QAccessibleWidget>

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

QAccessibleInterface* makeAccessible(const QString&, QObject* object) {
    if (auto* bar = qobject_cast<FlatProgressBar*>(object)) return new AccessibleBar(bar);
    auto* widget = qobject_cast<QWidget*>(object);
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
