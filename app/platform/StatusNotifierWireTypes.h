// The structures the StatusNotifier item and its menu (com.canonical.dbusmenu) send and receive,
// and how each is marshalled on the bus.
#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusVariant>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace StatusNotifier {

// One size of the icon: 32-bit ARGB pixels in network byte order, (iiay).
struct IconPixmap
{
    int width = 0;
    int height = 0;
    QByteArray argb;
};
using IconPixmaps = QList<IconPixmap>;

// (sa(iiay)ss)
struct ToolTip
{
    QString iconName;
    IconPixmaps icon;
    QString title;
    QString text;
};

// A menu item with its children, (ia{sv}av); the children are sent as variants.
struct MenuLayout
{
    int id = 0;
    QVariantMap properties;
    QList<MenuLayout> children;
};

// An item's properties, (ia{sv}).
struct MenuItem
{
    int id = 0;
    QVariantMap properties;
};
using MenuItems = QList<MenuItem>;

// The properties an item no longer has, (ias): the host puts their defaults back.
struct MenuItemPropertyNames
{
    int id = 0;
    QStringList names;
};

// One event of EventGroup, (isvu).
struct MenuEvent
{
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using MenuEvents = QList<MenuEvent>;

QDBusArgument &operator<<(QDBusArgument &argument, const IconPixmap &pixmap);
const QDBusArgument &operator>>(const QDBusArgument &argument, IconPixmap &pixmap);
QDBusArgument &operator<<(QDBusArgument &argument, const ToolTip &toolTip);
const QDBusArgument &operator>>(const QDBusArgument &argument, ToolTip &toolTip);
QDBusArgument &operator<<(QDBusArgument &argument, const MenuLayout &layout);
const QDBusArgument &operator>>(const QDBusArgument &argument, MenuLayout &layout);
QDBusArgument &operator<<(QDBusArgument &argument, const MenuItem &item);
const QDBusArgument &operator>>(const QDBusArgument &argument, MenuItem &item);
QDBusArgument &operator<<(QDBusArgument &argument, const MenuItemPropertyNames &item);
const QDBusArgument &operator>>(const QDBusArgument &argument, MenuItemPropertyNames &item);
QDBusArgument &operator<<(QDBusArgument &argument, const MenuEvent &event);
const QDBusArgument &operator>>(const QDBusArgument &argument, MenuEvent &event);

// Makes every type above known to QtDBus, and a menu item's shortcut (aas); safe to call more
// than once.
void registerTypes();

} // namespace StatusNotifier

Q_DECLARE_METATYPE(StatusNotifier::IconPixmap)
Q_DECLARE_METATYPE(StatusNotifier::ToolTip)
Q_DECLARE_METATYPE(StatusNotifier::MenuLayout)
Q_DECLARE_METATYPE(StatusNotifier::MenuItem)
Q_DECLARE_METATYPE(StatusNotifier::MenuItemPropertyNames)
Q_DECLARE_METATYPE(StatusNotifier::MenuEvent)
