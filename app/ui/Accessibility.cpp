#include "Accessibility.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>

namespace Accessibility {

namespace {

class NamedPicker : public QAccessibleWidget
{
  public:
    explicit NamedPicker(QComboBox *picker) : QAccessibleWidget(picker, QAccessible::ComboBox) {}

    QComboBox *picker() const { return static_cast<QComboBox *>(widget()); }

    QString text(QAccessible::Text kind) const override
    {
        switch (kind) {
        case QAccessible::Name:
            if (!picker()->accessibleName().isEmpty())
                return picker()->accessibleName();
            return picker()->currentText();
        case QAccessible::Value:
            return picker()->currentText();
        default:
            return QAccessibleWidget::text(kind);
        }
    }

    // The list that opens, as the standard description has it.
    int childCount() const override { return 1; }
    QAccessibleInterface *child(int index) const override
    {
        return index == 0 ? QAccessible::queryAccessibleInterface(picker()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child && child->object() == picker()->view() ? 0 : -1;
    }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString &action) override
    {
        if (action == showMenuAction() || action == pressAction())
            picker()->showPopup();
        else
            QAccessibleWidget::doAction(action);
    }
};

QAccessibleInterface *describe(const QString &className, QObject *object)
{
    if (className == QLatin1String("QComboBox")) {
        if (auto *picker = qobject_cast<QComboBox *>(object))
            return new NamedPicker(picker);
    }
    if (className == QLatin1String("QWidget") && object->isWidgetType() &&
        object->metaObject() == &QWidget::staticMetaObject) {
        auto *widget = static_cast<QWidget *>(object);
        if (widget->isWindow())
            return new QAccessibleWidget(widget, QAccessible::Window);
    }
    return nullptr;
}

} // namespace

void install()
{
    static const bool installed = [] {
        QAccessible::installFactory(describe);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace Accessibility
