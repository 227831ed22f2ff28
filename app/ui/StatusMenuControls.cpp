// VelkoraController: the tray item, the status menu and the application's menus.
#include "VelkoraController.h"
#include "core/localisation/PlatformWording.h"
#include "network/ParticipantPanel.h"
#include "platform/StatusNotifierTray.h"
#include "supervision/KeepAwake.h"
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

// A menu item: its text in Dutch, what it does (nothing for the status line), whether a separator
// follows it, its shortcut.
struct MenuEntry
{
    const char *source;
    void (VelkoraController::*action)();
    bool separatorAfter = false;
    QKeySequence key = {};
};

const QKeySequence quitKey(Qt::CTRL | Qt::Key_Q);

// The status menu, in the order of StatusMenuItem.
const MenuEntry statusMenuEntries[] = {
    {"Server controleren…", nullptr, true},
    {"Toon servervenster", &VelkoraController::showWindow},
    {"Start server", &VelkoraController::startServer},
    {"Stop server", &VelkoraController::stopServer},
    {"Open beheer", &VelkoraController::openAdmin},
    {"Kopieer deelnemerslink", &VelkoraController::copyLink},
    // Its text and action are the participant panel's: it starts or stops the own Wi-Fi.
    {"Start eigen wifi", nullptr, true},
    {"Velkora website", &VelkoraController::openWebsite},
    {"Ostrandhaus", &VelkoraController::openOstrandhaus, true},
    {"Vorige installatie importeren…", &VelkoraController::importPrevious},
    {"Open gegevensmap", &VelkoraController::openData, true},
    {"Stop server en sluit Velkora af", &VelkoraController::quit, false, quitKey},
};
static_assert(std::size(statusMenuEntries) ==
              std::size_t(VelkoraController::StatusMenuItem::Quit) + 1);

// The application menu, in the order of ApplicationMenuItem; the three options are check items,
// connected where they are made.
const MenuEntry applicationMenuEntries[] = {
    {"Toon servervenster", &VelkoraController::showWindow, false,
     QKeySequence(Qt::CTRL | Qt::Key_0)},
    {"Start bij inloggen", nullptr},
    {"Herstart de server als hij onverwacht stopt", nullptr},
    {"Start de server wanneer Velkora start", nullptr},
    {"Vorige installatie importeren…", &VelkoraController::importPrevious},
    {"Open gegevensmap", &VelkoraController::openData},
    {"Stop server en sluit Velkora af", &VelkoraController::quit, false, quitKey},
};
static_assert(std::size(applicationMenuEntries) ==
              std::size_t(VelkoraController::ApplicationMenuItem::Quit) + 1);

// The editing commands of the Edit menu.
enum class EditCommand { Cut, Copy, Paste, SelectAll };

// Editing commands go to whichever text field has the focus: an editable field, or a link
// field, whose text can only be copied and selected.
void editFocusedField(QWidget *focused, EditCommand command)
{
    // The cast gives null for a null widget as well, so without a focused field the command does
    // nothing. Cut and paste on a link field are passed over in the same way.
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

// The Edit menu in the words of the platform's own menus, in the order of EditCommand.
struct EditEntry
{
    QString source;
    EditCommand command;
    QKeySequence::StandardKey key;
};

QList<EditEntry> editEntries()
{
    return {
        {platformSource(QStringLiteral("Knip"), QStringLiteral("Knippen")), EditCommand::Cut,
         QKeySequence::Cut},
        {platformSource(QStringLiteral("Kopieer"), QStringLiteral("Kopiëren")), EditCommand::Copy,
         QKeySequence::Copy},
        {platformSource(QStringLiteral("Plak"), QStringLiteral("Plakken")), EditCommand::Paste,
         QKeySequence::Paste},
        {platformSource(QStringLiteral("Selecteer alles"), QStringLiteral("Alles selecteren")),
         EditCommand::SelectAll, QKeySequence::SelectAll},
    };
}

} // namespace

// Title and tint are compared with the values last kept here, the tool tip with the item's own.
// Before there is a status item the values are kept but nothing is drawn. The late tray, when
// there is one, must get the same icon and tool tip, or the two would differ.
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
    return statusMenuItems.value(int(item));
}

QAction *VelkoraController::applicationMenuItem(ApplicationMenuItem item) const
{
    return applicationMenuItems.value(int(item));
}

void VelkoraController::buildMenu()
{
    statusItem = new QSystemTrayIcon(this);
    shownPresentation.reset();
    statusItemTitle.clear();
    statusItemTint = Look::label;
    statusItem->setIcon(statusIcon(QString(), Look::label));
    statusItem->setToolTip(QStringLiteral("Velkora Server"));

    // Made once: the late tray's item points into the status menu, and a change of language
    // only gives the items their texts again.
    statusMenu = new QMenu;
    for (const MenuEntry &entry : statusMenuEntries) {
        QAction *item = statusMenu->addAction(QString());
        if (entry.action)
            connect(item, &QAction::triggered, this, entry.action);
        item->setShortcut(entry.key);
        statusMenuItems.append(item);
        if (entry.separatorAfter)
            statusMenu->addSeparator();
    }
    // The status line's text is the state's, shown by showState().
    statusMenuItem(StatusMenuItem::State)
        ->setText(L(QString::fromUtf8(statusMenuEntries[0].source)));
    for (std::size_t i = 1; i < std::size(statusMenuEntries); ++i)
        if (i != std::size_t(StatusMenuItem::OwnWifi))
            setFixedText(statusMenuItems.at(int(i)),
                         QString::fromUtf8(statusMenuEntries[i].source));
    participantPanel->setMenuItem(statusMenuItem(StatusMenuItem::OwnWifi));
    QAction *quitItem = statusMenuItem(StatusMenuItem::Quit);
    statusMenu->insertAction(quitItem, keepAwake->setting);
    statusMenu->insertSeparator(quitItem);
    statusItem->setContextMenu(statusMenu);
    // The menu open is a look at the server, and its count, too.
    connect(statusMenu, &QMenu::aboutToShow, participantPanel,
            [this] { participantPanel->setMenuOpen(true); });
    connect(statusMenu, &QMenu::aboutToHide, participantPanel,
            [this] { participantPanel->setMenuOpen(false); });
    // A left click shows the same menu.
    const auto showMenuOnClick = [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && statusMenu)
            statusMenu->popup(QCursor::pos());
    };
    connect(statusItem, &QSystemTrayIcon::activated, this, showMenuOnClick);
    // Shown by trayAvailabilityChanged() unless our own item has the tray.
    lateTray = StatusNotifierTray::createIfNeeded(statusMenu, this);
    if (lateTray) {
        lateTray->setIcon(statusItem->icon());
        lateTray->setToolTip(statusItem->toolTip());
        connect(lateTray, &StatusNotifierTray::activated, this, showMenuOnClick);
        connect(lateTray, &StatusNotifierTray::menuShown, participantPanel,
                &ParticipantPanel::setMenuOpen);
        connect(lateTray, &StatusNotifierTray::watcherChanged, this,
                &VelkoraController::trayAvailabilityChanged);
    }
    trayAvailabilityChanged();

    auto *menuBar = new QMenuBar;
    QMenu *application = menuBar->addMenu(QStringLiteral("Velkora"));
    for (const MenuEntry &entry : applicationMenuEntries) {
        QAction *item = application->addAction(QString());
        setFixedText(item, QString::fromUtf8(entry.source));
        if (entry.action)
            connect(item, &QAction::triggered, this, entry.action);
        item->setShortcut(entry.key);
        applicationMenuItems.append(item);
    }
    startAtLogin = applicationMenuItem(ApplicationMenuItem::StartAtLogin);
    startAtLogin->setCheckable(true);
    // The check mark is the entry on disk, which may change behind our back.
    readStartAtLogin();
    connect(application, &QMenu::aboutToShow, this, &VelkoraController::readStartAtLogin);
    connect(startAtLogin, &QAction::triggered, this, &VelkoraController::changeStartAtLogin);
    restartOnStop = applicationMenuItem(ApplicationMenuItem::RestartOnStop);
    restartOnStop->setCheckable(true);
    restartOnStop->setChecked(restartWanted());
    connect(restartOnStop, &QAction::triggered, this, &VelkoraController::changeRestartOnStop);
    startServerAtLaunch = applicationMenuItem(ApplicationMenuItem::StartServerAtLaunch);
    startServerAtLaunch->setCheckable(true);
    startServerAtLaunch->setChecked(startAtLaunchWanted());
    connect(startServerAtLaunch, &QAction::triggered, this,
            &VelkoraController::changeStartAtLaunch);
    applicationMenuItem(ApplicationMenuItem::Quit)->setMenuRole(QAction::QuitRole);
    QMenu *edit = menuBar->addMenu(QString());
    setFixedText(edit, platformSource(QStringLiteral("Wijzig"), QStringLiteral("Bewerken")));
    for (const EditEntry &entry : editEntries()) {
        QAction *item = edit->addAction(QString());
        setFixedText(item, entry.source);
        item->setShortcut(entry.key);
        item->setShortcutContext(Qt::ApplicationShortcut);
        connect(item, &QAction::triggered, edit, [command = entry.command] {
            editFocusedField(QApplication::focusWidget(), command);
        });
    }
    window->setMenuBar(menuBar);
    fitWindowToScreen();
}
