// VelkoraController: turning the state into what the window, the tray item and the menu show.
#include "VelkoraController.h"
#include "core/ui/StatusPresentation.h"
#include "platform/Localisation.h"
#include "supervision/KeepAwake.h"
#include "ui/LinkLabel.h"
#include "ui/Look.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include <tuple>

using namespace velkora;

namespace {

// A verdict enters through update(), which lets applyVerdict() settle the controller's flags,
// redraws everything in showState(), and only then reacts to a server that came up or stopped
// unexpectedly. showState() copies one StatusPresentation, computed from those flags and the
// connection, into the widgets. The order matters because showState() reads the running and
// shownUnresponsive values that applyVerdict() has just written.
QColor colourOf(Tone tone)
{
    switch (tone) {
    case Tone::Green:
        return Look::green;
    case Tone::Orange:
        return Look::orange;
    case Tone::Secondary:
        break;
    }
    return Look::secondary;
}

} // namespace

void VelkoraController::setErrorLine(const Message &message)
{
    // A fix belongs to its error and goes with it.
    if (portOffer && !(message == portOffer->line))
        hidePortOffer();
    errorLine = message;
    error->setText(message.text(&VelkoraController::L));
}

void VelkoraController::setErrorLine(const QString &line)
{
    setErrorLine(Message(Localisation::sourceOf(line)));
}

int VelkoraController::restartSecondsLeft() const
{
    if (!restartTimer)
        return 0;
    return int((restartTimer->remainingTime() + 999) / 1000);
}

void VelkoraController::update(bool nowRunning)
{
    const VerdictChange change = applyVerdict(nowRunning);
    showState();
    if (change.cameUp)
        serverCameUp();
    if (change.unexpectedStop)
        tellUnexpectedStop();
}

VelkoraController::VerdictChange VelkoraController::applyVerdict(bool nowRunning)
{
    // Taken before running is overwritten, so the branch below runs once per stop and not at each
    // later verdict that finds the server still stopped.
    const bool wasRunning = running;
    running = nowRunning;
    if (wasRunning && !running) {
        // The networks may have changed while the picker could not.
        updateHostPicker();
        applySavedConfiguration();
    }
    // A server that stops answering has not stopped; one that then ends has.
    const bool wasAlive = wasRunning || shownUnresponsive;
    // wasAlive has to read the previous value before this line replaces it. If a running server
    // turns unresponsive, stopWatch gets alive to alive; when unresponsive then clears without
    // running, it gets alive to gone.
    shownUnresponsive = unresponsive && !running;
    VerdictChange change;
    change.unexpectedStop = stopWatch.verdict(wasAlive, running || shownUnresponsive);
    // Looks at running alone, so an unresponsive server that answers again also counts as having
    // come up.
    change.cameUp = !wasRunning && running;
    refreshShareOffer();
    return change;
}

void VelkoraController::showState()
{
    const StatusPresentation shown =
        statusPresentation(running, busy, serverConnection(), &VelkoraController::L,
                           shownUnresponsive, bool(restartTimer), restartSecondsLeft());
    // Most polls change nothing: the window, the tray item and the menu show it already (only
    // showState() sets these, and a new window or menu forgets what was shown), and only the
    // share line may have moved with the networks.
    if (!buttonFocusWaits && shownPresentation == shown) {
        placeShareItems();
        showShare();
        return;
    }
    shownPresentation = shown;

    status->setText(shown.status);
    tellKeepAwake();
    stateAnnouncer->announce(StateAnnouncer::Line::State, shown.status);
    Look::setTextColour(status, colourOf(shown.statusTone));
    setStatusItemLook(shown.itemTitle, colourOf(shown.itemTint), shown.itemToolTip);

    const std::tuple<StatusMenuItem, QPushButton *, bool> buttons[] = {
        {StatusMenuItem::Start, start, shown.start},
        {StatusMenuItem::Stop, stop, shown.stop},
        {StatusMenuItem::OpenAdmin, open, shown.open},
    };
    // A control that turns off while it has the focus would hand it on down the window (Stop
    // or a port field to the server log button): the focus waits on the window until Start or
    // Stop is on again.
    const QWidget *focused = window ? window->focusWidget() : nullptr;
    for (const auto &[item, button, enabled] : buttons) {
        if (button == focused && !enabled) {
            window->setFocus(Qt::OtherFocusReason);
            buttonFocusWaits = true;
        }
    }
    if (!shown.network && focused &&
        (focused == port || focused == adminPort || focused == interface)) {
        window->setFocus(Qt::OtherFocusReason);
        buttonFocusWaits = true;
    }
    for (const auto &[item, button, enabled] : buttons) {
        button->setEnabled(enabled);
        if (QAction *action = statusMenuItem(item))
            action->setEnabled(enabled);
    }
    if (buttonFocusWaits && window && window->focusWidget() != window)
        buttonFocusWaits = false; // the user moved on meanwhile
    if (buttonFocusWaits && (shown.start || shown.stop)) {
        (shown.start ? start : stop)->setFocus(Qt::OtherFocusReason);
        buttonFocusWaits = false;
    }
    if (QAction *stateItem = statusMenuItem(StatusMenuItem::State))
        stateItem->setText(shown.status);
    port->setEnabled(shown.network);
    adminPort->setEnabled(shown.network);
    interface->setEnabled(shown.network);
    internetButton->setEnabled(shown.internetButton);

    internetState->setText(shown.internetLine);
    Look::setTextColour(internetState, colourOf(shown.internetTone));

    internetLink->setText(shown.publicUrl);
    internetLink->setHidden(shown.publicUrl.isEmpty());
    internetCopy->setHidden(shown.publicUrl.isEmpty());
    internetCopy->setEnabled(shown.internetCopy);

    productionName->setText(shown.productionName);
    productionName->setHidden(shown.productionName.isEmpty());

    // Setting a field's text, even the same text, resets its cursor and undo history.
    const auto showLive = [](QLineEdit *field, const std::optional<QString> &live) {
        if (live && field->text() != *live)
            field->setText(*live);
    };
    showLive(port, shown.livePort);
    showLive(adminPort, shown.liveAdminPort);

    placeShareItems();
    showShare();
}
