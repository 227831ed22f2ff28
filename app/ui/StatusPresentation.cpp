// VelkoraController: turning the state into what the window, the tray item and the menu show.
#include "JsonValues.h"
#include "VelkoraController.h"
#include "ui/LinkLabel.h"
#include "ui/Look.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

namespace {

// The text for the internet line, and whether it gets the green of a working connection; the other
// states stay in the secondary colour.
struct InternetLine
{
    QString stateText;
    bool online = false;
};

// A stopped server wins over whatever the object still says. A missing state counts as local.
InternetLine internetLine(bool running, const QJsonObject &internet)
{
    if (!running)
        return {VelkoraController::L(QStringLiteral("server gestopt"))};
    const QString state =
        textMember(internet, QStringLiteral("state")).value_or(QStringLiteral("local"));
    if (state == QLatin1String("local"))
        return {VelkoraController::L(QStringLiteral("alleen lokaal"))};
    if (state == QLatin1String("connecting"))
        return {VelkoraController::L(QStringLiteral("verbinden…"))};
    if (state == QLatin1String("online"))
        return {VelkoraController::L(QStringLiteral("online")), true};
    if (state == QLatin1String("error"))
        return {VelkoraController::L(QStringLiteral("niet verbonden"))};
    // A state not known here is shown as it came, untranslated and not as online.
    return {state};
}

} // namespace

// The earlier state is kept before it is overwritten, because both the return to the saved
// configuration and the stop verdict depend on the change, not on the new state alone.
void VelkoraController::update(bool nowRunning)
{
    const bool wasRunning = running;
    running = nowRunning;
    // Only on the step from running to stopped; later calls while stopped skip it.
    if (wasRunning && !running)
        applySavedConfiguration();
    const bool unexpectedStop = stopWatch.verdict(wasRunning, running);

    const QColor stateColour = running ? Look::green : Look::orange;
    status->setText(busy      ? L(QStringLiteral("Even wachten…"))
                    : running ? L(QStringLiteral("● Server actief"))
                              : L(QStringLiteral("● Server gestopt")));
    Look::setTextColour(status, stateColour);

    setStatusItemLook(running ? QStringLiteral(" ●") : QStringLiteral(" ○"), stateColour,
                      running ? L(QStringLiteral("Velkora · Server actief"))
                              : L(QStringLiteral("Velkora · Server gestopt")));

    if (QAction *stateItem = statusMenuItem(StatusMenuItem::State))
        stateItem->setText(status->text());

    // While busy, all of these controls are off. Otherwise start, the ports and the interface are
    // for a stopped server, and stop, open and copy for a running one.
    const bool idle = !busy;
    start->setEnabled(!running && idle);
    stop->setEnabled(running && idle);
    open->setEnabled(running && idle);
    copy->setEnabled(running && idle);
    port->setEnabled(!running && idle);
    adminPort->setEnabled(!running && idle);
    interface->setEnabled(!running && idle);
    const std::pair<StatusMenuItem, QPushButton *> mirrored[] = {
        {StatusMenuItem::Start, start},
        {StatusMenuItem::Stop, stop},
        {StatusMenuItem::OpenAdmin, open},
        {StatusMenuItem::CopyLink, copy},
    };
    // The menu items copy the buttons' state instead of working it out again, so the two cannot
    // drift apart. Without a menu there is nothing to set.
    for (const auto &[item, button] : mirrored) {
        if (QAction *action = statusMenuItem(item))
            action->setEnabled(button->isEnabled());
    }
    internetButton->setEnabled(running && idle);

    // A missing or malformed value becomes an empty object, which reads as local and without a
    // public address.
    const QJsonObject internet = connection.value(QStringLiteral("internet")).toObject();
    const InternetLine line = internetLine(running, internet);
    internetState->setText(L(QStringLiteral("Internet: ")) + line.stateText);
    Look::setTextColour(internetState, line.online ? Look::green : Look::secondary);

    // A stopped server has no public address to show, even if the connection data still holds one;
    // link and copy button then hide.
    const QString publicUrl =
        running ? textMember(internet, QStringLiteral("publicUrl")).value_or(QString()) : QString();
    internetLink->setText(publicUrl);
    internetLink->setHidden(publicUrl.isEmpty());
    internetCopy->setHidden(publicUrl.isEmpty());
    internetCopy->setEnabled(running && !publicUrl.isEmpty());

    const QJsonValue production = connection.value(QStringLiteral("production"));
    const QString name =
        production.isObject()
            ? textMember(production.toObject(), QStringLiteral("name")).value_or(QString())
            : QString();
    productionName->setText(name);
    productionName->setHidden(name.isEmpty());

    if (running) {
        // Setting a field's text, even the same text, resets its cursor and undo history.
        const auto showLive = [this](QLineEdit *field, const QString &key) {
            // A missing or unusable number leaves the field as it is.
            if (const auto live = wholeNumber(connection.value(key))) {
                const QString text = QString::number(*live);
                if (field->text() != text)
                    field->setText(text);
            }
        };
        showLive(port, QStringLiteral("port"));
        showLive(adminPort, QStringLiteral("adminPort"));
    }

    updateShareLink();
    // Told last, when the window, tray and menu already show the stopped state.
    if (unexpectedStop)
        tellUnexpectedStop();
}
