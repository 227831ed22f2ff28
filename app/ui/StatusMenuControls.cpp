// VelkoraController: the tray item, the status menu and the application's menus.
#include "VelkoraController.h"
#include "core/localisation/PlatformWording.h"
#include "platform/StatusNotifierTray.h"
#include "ui/LinkLabel.h"
#include "ui/Look.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>

using namespace velkora;

namespace {

// The tray has no room for a title, so the title's circle is drawn beside the waveform: filled
// (●), hollow (○) or hollow and struck through (⊘).
QIcon statusIcon(const QString &title, const QColor &tint)
{
    QIcon icon;
    for (const int side : {16, 22, 32, 44, 64}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal unit = side / 16.0;
        painter.setPen(QPen(tint, 1.4 * unit, Qt::SolidLine, Qt::RoundCap));
        const qreal heights[] = {3, 7, 11, 6, 9, 4};
        const bool hasCircle = !title.trimmed().isEmpty();
        const qreal waveWidth = hasCircle ? 10 : 14;
        for (int i = 0; i < 6; ++i) {
            const qreal x = (1 + i * (waveWidth - 2) / 5.0) * unit;
            const qreal half = heights[i] / 2.0 * unit;
            painter.drawLine(QPointF(x, side / 2.0 - half), QPointF(x, side / 2.0 + half));
        }
        if (hasCircle) {
            const QRectF circle(11.5 * unit, side / 2.0 - 2.5 * unit, 4 * unit, 4 * unit);
            if (title.contains(QChar(0x25CF))) {
                painter.setBrush(tint);
                painter.setPen(Qt::NoPen);
            } else {
                painter.setBrush(Qt::NoBrush);
                painter.setPen(QPen(tint, 1.0 * unit));
            }
            painter.drawEllipse(circle);
            // A server that does not answer: the hollow circle struck through.
            if (title.contains(QChar(0x2298))) {
                painter.setPen(QPen(tint, 1.0 * unit, Qt::SolidLine, Qt::RoundCap));
                painter.drawLine(circle.bottomLeft() + QPointF(0.4, -0.4) * unit,
                                 circle.topRight() + QPointF(-0.4, 0.4) * unit);
            }
        }
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QAction *addItem(QMenu *menu, const QString &title, VelkoraController *target,
                 void (VelkoraController::*action)(), const QKeySequence &key = {})
{
    QAction *item = menu->addAction(title);
    QObject::connect(item, &QAction::triggered, target, action);
    if (!key.isEmpty())
        item->setShortcut(key);
    return item;
}

// The editing commands of the Edit menu.
enum class EditCommand { Cut, Copy, Paste, SelectAll };

// Editing commands go to whichever text field has the focus: an editable field, or a link
// field, whose text can only be copied and selected.
void editFocusedField(QWidget *focused, EditCommand command)
{
    if (auto *field = qobject_cast<QLineEdit *>(focused)) {
        switch (command) {
        case EditCommand::Cut:
            field->cut();
            break;
        case EditCommand::Copy:
            field->copy();
            break;
        case EditCommand::Paste:
            field->paste();
            break;
        case EditCommand::SelectAll:
            field->selectAll();
            break;
        }
    } else if (auto *link = qobject_cast<LinkLabel *>(focused)) {
        if (command == EditCommand::Copy)
            link->copy();
        else if (command == EditCommand::SelectAll)
            link->selectAll();
    }
}

QAction *addEditItem(QMenu *menu, const QString &title, EditCommand command,
                     QKeySequence::StandardKey key)
{
    QAction *item = menu->addAction(title);
    item->setShortcut(key);
    item->setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(item, &QAction::triggered, menu,
                     [command] { editFocusedField(QApplication::focusWidget(), command); });
    return item;
}

} // namespace

void VelkoraController::setStatusItemLook(const QString &title, const QColor &tint,
                                          const QString &toolTip)
{
    // Drawing the icon anew at every poll would be wasted: most polls change nothing.
    if (statusItem && title == statusItemTitle && tint == statusItemTint &&
        toolTip == statusItem->toolTip())
        return;
    statusItemTitle = title;
    statusItemTint = tint;
    if (!statusItem)
        return;
    const QIcon icon = statusIcon(title, tint);
    statusItem->setIcon(icon);
    statusItem->setToolTip(toolTip);
    if (lateTray) {
        lateTray->setIcon(icon);
        lateTray->setToolTip(toolTip);
    }
}

QAction *VelkoraController::statusMenuItem(StatusMenuItem item) const
{
    if (!statusMenu)
        return nullptr;
    const QList<QAction *> items = statusMenu->actions();
    const int position = int(item);
    return position < items.size() ? items.at(position) : nullptr;
}

void VelkoraController::buildMenu()
{
    delete statusItem;
    statusItem = new QSystemTrayIcon(this);
    statusItemTitle.clear();
    statusItemTint = Look::label;
    statusItem->setIcon(statusIcon(QString(), Look::label));
    statusItem->setToolTip(QStringLiteral("Velkora Server"));

    // The late tray's item points into the status menu: it goes first.
    delete lateTray;
    delete statusMenu;
    statusMenu = new QMenu;
    statusMenu->addAction(L(QStringLiteral("Server controleren…")));
    statusMenu->addSeparator();
    addItem(statusMenu, L(QStringLiteral("Toon servervenster")), this,
            &VelkoraController::showWindow);
    addItem(statusMenu, L(QStringLiteral("Start server")), this, &VelkoraController::startServer);
    addItem(statusMenu, L(QStringLiteral("Stop server")), this, &VelkoraController::stopServer);
    addItem(statusMenu, L(QStringLiteral("Open beheer")), this, &VelkoraController::openAdmin);
    addItem(statusMenu, L(QStringLiteral("Kopieer deelnemerslink")), this,
            &VelkoraController::copyLink);
    statusMenu->addSeparator();
    addItem(statusMenu, L(QStringLiteral("Velkora website")), this,
            &VelkoraController::openWebsite);
    addItem(statusMenu, L(QStringLiteral("Ostrandhaus")), this,
            &VelkoraController::openOstrandhaus);
    statusMenu->addSeparator();
    addItem(statusMenu, L(QStringLiteral("Vorige installatie importeren…")), this,
            &VelkoraController::importPrevious);
    addItem(statusMenu, L(QStringLiteral("Open gegevensmap")), this, &VelkoraController::openData);
    statusMenu->addSeparator();
    addItem(statusMenu, L(QStringLiteral("Stop server en sluit Velkora af")), this,
            &VelkoraController::quit, QKeySequence(Qt::CTRL | Qt::Key_Q));
    statusItem->setContextMenu(statusMenu);
    // A left click shows the same menu.
    const auto showMenuOnClick = [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && statusMenu)
            statusMenu->popup(QCursor::pos());
    };
    connect(statusItem, &QSystemTrayIcon::activated, this, showMenuOnClick);
    statusItem->show();
    lateTray = StatusNotifierTray::createIfNeeded(statusMenu, this);
    if (lateTray) {
        lateTray->setIcon(statusItem->icon());
        lateTray->setToolTip(statusItem->toolTip());
        connect(lateTray, &StatusNotifierTray::activated, this, showMenuOnClick);
        connect(lateTray, &StatusNotifierTray::watcherChanged, this,
                &VelkoraController::trayAvailabilityChanged);
    }
    trayAvailabilityChanged();

    if (!window)
        return;
    auto *menuBar = new QMenuBar;
    QMenu *application = menuBar->addMenu(QStringLiteral("Velkora"));
    addItem(application, L(QStringLiteral("Toon servervenster")), this,
            &VelkoraController::showWindow, QKeySequence(Qt::CTRL | Qt::Key_0));
    startAtLogin = application->addAction(L(QStringLiteral("Start bij inloggen")));
    startAtLogin->setCheckable(true);
    // The check mark is the entry on disk, which may change behind our back.
    readStartAtLogin();
    connect(application, &QMenu::aboutToShow, this, &VelkoraController::readStartAtLogin);
    connect(startAtLogin, &QAction::triggered, this, &VelkoraController::changeStartAtLogin);
    restartOnStop =
        application->addAction(L(QStringLiteral("Herstart de server als hij onverwacht stopt")));
    restartOnStop->setCheckable(true);
    restartOnStop->setChecked(restartWanted());
    connect(restartOnStop, &QAction::triggered, this, &VelkoraController::changeRestartOnStop);
    startServerAtLaunch =
        application->addAction(L(QStringLiteral("Start de server wanneer Velkora start")));
    startServerAtLaunch->setCheckable(true);
    startServerAtLaunch->setChecked(startAtLaunchWanted());
    connect(startServerAtLaunch, &QAction::triggered, this,
            &VelkoraController::changeStartAtLaunch);
    addItem(application, L(QStringLiteral("Vorige installatie importeren…")), this,
            &VelkoraController::importPrevious);
    addItem(application, L(QStringLiteral("Open gegevensmap")), this, &VelkoraController::openData);
    QAction *quitItem = addItem(application, L(QStringLiteral("Stop server en sluit Velkora af")),
                                this, &VelkoraController::quit, QKeySequence(Qt::CTRL | Qt::Key_Q));
    quitItem->setMenuRole(QAction::QuitRole);
    // The Edit menu in the words of the platform's own menus.
    QMenu *edit =
        menuBar->addMenu(L(platformSource(QStringLiteral("Wijzig"), QStringLiteral("Bewerken"))));
    addEditItem(edit, L(platformSource(QStringLiteral("Knip"), QStringLiteral("Knippen"))),
                EditCommand::Cut, QKeySequence::Cut);
    addEditItem(edit, L(platformSource(QStringLiteral("Kopieer"), QStringLiteral("Kopiëren"))),
                EditCommand::Copy, QKeySequence::Copy);
    addEditItem(edit, L(platformSource(QStringLiteral("Plak"), QStringLiteral("Plakken"))),
                EditCommand::Paste, QKeySequence::Paste);
    addEditItem(
        edit,
        L(platformSource(QStringLiteral("Selecteer alles"), QStringLiteral("Alles selecteren"))),
        EditCommand::SelectAll, QKeySequence::SelectAll);
    window->setMenuBar(menuBar);
    fitWindowToScreen();
}
