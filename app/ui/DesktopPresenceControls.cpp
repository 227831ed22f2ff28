// VelkoraController: where Velkora stays on the desktop: the tray or the task bar, a window that
// fits the screen, and starting at login.
#include "VelkoraController.h"
#include "core/localisation/PlatformWording.h"
#include "core/ui/WindowFit.h"
#include "platform/LoginItem.h"
#include "platform/StatusNotifierTray.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTimer>

using namespace velkora;

namespace {

constexpr QSize designedContent(560, 840);

} // namespace

bool VelkoraController::trayAvailable() const
{
    if (lateTray && lateTray->watcherPresent())
        return true;
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void VelkoraController::trayAvailabilityChanged()
{
    // Our own StatusNotifier item stands in for Qt's icon while a watcher has it, or is still to
    // answer; Qt's icon would show a second time, as an item of its own or through an XEmbed
    // bridge.
    if (statusItem)
        statusItem->setVisible(!lateTray ||
                               !(lateTray->watcherPresent() || lateTray->watcherAnswerPending()));
    if (windowNote)
        windowNote->setText(windowNoteText());
    // A hidden start waited for the tray: it came, the window stays hidden.
    if (hiddenStartPending && trayAvailable())
        hiddenStartPending = false;
}

QString VelkoraController::windowNoteText() const
{
    if (!trayAvailable())
        return L(QStringLiteral("Venster dicht? Het venster blijft geminimaliseerd open in de "
                                "taakbalk. Kies ‘Stop server’ om de server uit te zetten."));
    return L(platformSource(QStringLiteral("Venster dicht? Velkora blijft in de menubalk staan. "
                                           "Kies ‘Stop server’ om de server uit te zetten."),
                            QStringLiteral("Venster dicht? Velkora blijft in het systeemvak "
                                           "staan. Kies ‘Stop server’ om de server uit te "
                                           "zetten.")));
}

void VelkoraController::fitWindowToScreen()
{
    auto *scroller = window ? qobject_cast<QScrollArea *>(window->centralWidget()) : nullptr;
    const QScreen *screen = window ? window->screen() : nullptr;
    if (!scroller || !screen)
        return;
    const QRect area = screen->availableGeometry();
    // The frame is known only once the window was shown; before that it counts as nothing.
    const int frame = window->frameGeometry().height() - window->geometry().height();
    const int menu = window->menuBar() ? window->menuBar()->sizeHint().height() : 0;
    const QSize content = fittedContentSize(designedContent, area.height() - frame - menu,
                                            scroller->verticalScrollBar()->sizeHint().width());
    if (scroller->size() != content || scroller->minimumSize() != content)
        scroller->setFixedSize(content);
    window->layout()->activate();
    const QRect outer = window->frameGeometry();
    if (!area.contains(outer)) {
        QPoint topLeft = area.center() - QPoint(outer.width() / 2, outer.height() / 2);
        topLeft.setX(std::max(topLeft.x(), area.left()));
        topLeft.setY(std::max(topLeft.y(), area.top()));
        window->move(topLeft);
    }
}

void VelkoraController::fitOnceFramed()
{
    // A window manager frames a newly shown window a moment later, and only then does the frame
    // count in the fit: look again until it has come, for a few seconds at most (a platform
    // without frames never brings one).
    static const QString name = QStringLiteral("fitOnceFramed");
    if (!window || window->frameGeometry() != window->geometry() ||
        window->findChild<QTimer *>(name, Qt::FindDirectChildrenOnly))
        return;
    auto *waiting = new QTimer(window);
    waiting->setObjectName(name);
    const QDeadlineTimer deadline(3000);
    connect(waiting, &QTimer::timeout, this, [this, waiting, deadline] {
        const bool framed = window->frameGeometry() != window->geometry();
        if (framed)
            fitWindowToScreen();
        if (framed || deadline.hasExpired()) {
            waiting->stop();
            waiting->deleteLater();
        }
    });
    waiting->start(40);
}

void VelkoraController::changeStartAtLogin(bool enabled)
{
    const LoginItem::Outcome outcome = LoginItem::setEnabled(enabled);
    switch (outcome.failure) {
    case LoginItem::Failure::None:
        break;
    case LoginItem::Failure::NotWritable:
        setErrorLine(Message(QStringLiteral("Start bij inloggen lukt niet: de map %1 is niet "
                                            "schrijfbaar."),
                             {outcome.detail}));
        break;
    case LoginItem::Failure::UnstartablePath:
        setErrorLine(Message(QStringLiteral("Start bij inloggen lukt niet: Velkora staat op %1, "
                                            "een pad met % of een regeleinde, dat niet bij "
                                            "inloggen kan worden gestart."),
                             {outcome.detail}));
        break;
    case LoginItem::Failure::NotRemovable:
        setErrorLine(Message(QStringLiteral("Start bij inloggen uitzetten lukt niet: %1 kan "
                                            "niet worden verwijderd."),
                             {outcome.detail}));
        break;
    case LoginItem::Failure::System:
        setErrorLine(Message(QStringLiteral("Start bij inloggen lukt niet: %1"), {outcome.detail}));
        break;
    }
    readStartAtLogin();
}

void VelkoraController::readStartAtLogin()
{
    if (startAtLogin)
        startAtLogin->setChecked(LoginItem::isEnabled());
}
