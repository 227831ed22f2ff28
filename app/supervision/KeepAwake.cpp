/*
 * Combines the user's setting, the server's state and the full-screen card into a wish for wake
 * locks. A change in these goes through decide(), which hands the wish to the locks; showLine()
 * then sets it against what they hold. A change in the locks themselves only redraws the line.
 */
#include "supervision/KeepAwake.h"

#include "VelkoraController.h"
#include "ui/Look.h"

#include <QAction>
#include <QLabel>
#include <QSettings>

using namespace velkora;

namespace {

const QString settingKey = QStringLiteral("VelkoraKeepAwake");

} // namespace

KeepAwake::KeepAwake(QObject *parent)
    : QObject(parent), setting(new QAction(this)), line(new QLabel)
{
    setting->setCheckable(true);
    setting->setChecked(settingWanted());
    // triggered() follows the user's action, not setChecked(), so restoring the stored value above
    // writes nothing back.
    connect(setting, &QAction::triggered, this, &KeepAwake::changeSetting);
    line->setWordWrap(true);
    line->setTextFormat(Qt::PlainText);
    line->setFont(Look::font(11));
    line->hide();
    connect(&locks, &WakeLocks::changed, this, &KeepAwake::showLine);
    applyTexts();
}

bool KeepAwake::settingWanted()
{
    return QSettings().value(settingKey, true).toBool();
}

void KeepAwake::changeSetting(bool enabled)
{
    QSettings().setValue(settingKey, enabled);
    decide();
}

void KeepAwake::tell(bool serverRunning, bool cardFullScreen)
{
    // Both flags begin false, so a first tell(false, false) ends here without reaching the locks.
    if (serverRunning == serverRunning_ && cardFullScreen == cardFullScreen_)
        return;
    serverRunning_ = serverRunning;
    cardFullScreen_ = cardFullScreen;
    decide();
}

void KeepAwake::decide()
{
    locks.want(wakeWish(setting->isChecked(), serverRunning_, cardFullScreen_),
               wakeReason(&VelkoraController::L));
    showLine();
}

void KeepAwake::applyTexts()
{
    setting->setText(VelkoraController::L(QStringLiteral("Houd de computer wakker")));
    showLine();
}

void KeepAwake::showLine()
{
    // The label is created without a parent, so a window that adopts it may delete it first,
    // leaving the QPointer null.
    if (!line)
        return;
    const WakeLine shown = wakeLine(wakeWish(setting->isChecked(), serverRunning_, cardFullScreen_),
                                    locks.hold(WakeNeed::Suspend), locks.hold(WakeNeed::Idle));
    line->setText(wakeLineMessage(shown).text(&VelkoraController::L));
    Look::setTextColour(line, shown == WakeLine::Warning ? Look::orange : Look::secondary);
    line->setVisible(shown != WakeLine::None);
}
