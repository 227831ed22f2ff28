#include "Accessibility.h"
#include "StateAnnouncer.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QStyle>
#include <QStyleOptionComboBox>

namespace Accessibility {

namespace {

// A picker's item as the picker shows it: cut where the picker cuts it, and a line break, tab or
// other control character (from an interface or Wi-Fi name) as a space.
QString shownItem(const QComboBox *picker)
{
    QString text = picker->currentText();
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    QStyleOptionComboBox option;
    option.initFrom(picker);
    option.editable = picker->isEditable();
    const QRect field = picker->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                        QStyle::SC_ComboBoxEditField, picker);
    // A hidden picker has no width of its own yet; it is heard once it shows.
    if (picker->isVisible() && field.width() > 0)
        text = picker->fontMetrics().elidedText(text, Qt::ElideRight, field.width());
    return text;
}

// Orca reads a picker as its label (the buddy's relation), its role and what it shows: its
// selected child or else its text. Qt's list of a closed picker has no selected child, so the
// shown item is the picker's text; the picker keeps its label's name.
class NamedPicker : public QAccessibleWidget, public QAccessibleTextInterface
{
  public:
    explicit NamedPicker(QComboBox *picker) : QAccessibleWidget(picker, QAccessible::ComboBox) {}

    QComboBox *picker() const { return static_cast<QComboBox *>(widget()); }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text kind) const override
    {
        switch (kind) {
        case QAccessible::Name:
            if (!picker()->accessibleName().isEmpty())
                return picker()->accessibleName();
            return shownItem(picker());
        case QAccessible::Value:
            return shownItem(picker());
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

    // The shown item as read-only text, all of it selected: Orca reads text that comes in
    // selected (below, a change of the item) as a whole, where it would leave other text unsaid.
    QString text(int startOffset, int endOffset) const override
    {
        const QString shown = shownItem(picker());
        const int from = qBound(0, startOffset, int(shown.size()));
        const int to =
            endOffset < 0 ? int(shown.size()) : qBound(from, endOffset, int(shown.size()));
        return shown.mid(from, to - from);
    }
    int characterCount() const override { return int(shownItem(picker()).size()); }
    void selection(int index, int *startOffset, int *endOffset) const override
    {
        *startOffset = 0;
        *endOffset = index == 0 ? characterCount() : 0;
    }
    int selectionCount() const override { return characterCount() > 0 ? 1 : 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int *startOffset, int *endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        return QString();
    }
};

QAccessibleInterface *describe(const QString &className, QObject *object)
{
    if (className == QLatin1String("QComboBox")) {
        if (auto *picker = qobject_cast<QComboBox *>(object)) {
            // Qt tells of a new item only as a value change, which its bridge drops for a picker
            // (it has no number): the new item is told as text that came in.
            QObject::connect(picker, &QComboBox::currentIndexChanged, picker, [picker] {
                if (!picker->hasFocus() || !QAccessible::isActive())
                    return;
                QAccessibleTextInsertEvent inserted(picker, 0, shownItem(picker));
                QAccessible::updateAccessibility(&inserted);
            });
            return new NamedPicker(picker);
        }
    }
    if (className == QLatin1String("StateNotice")) {
        if (auto *notice = qobject_cast<StateNotice *>(object))
            return new QAccessibleWidget(notice, QAccessible::Notification);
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
