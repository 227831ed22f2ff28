// "Houd de computer wakker": the setting in the tray menu, the window's line, and the locks
// (platform/WakeLocks.h) wanted while the server runs and the join card is full screen. The
// controller only tells it the state (tell()) and the language (applyTexts()).
#pragma once

#include "core/platform/WakeRules.h"
#include "platform/WakeLocks.h"

#include <QObject>
#include <QPointer>

class QAction;
class QLabel;

class KeepAwake : public QObject
{
    Q_OBJECT

  public:
    explicit KeepAwake(QObject *parent = nullptr);

    // What the locks are wanted for now.
    void tell(bool serverRunning, bool cardFullScreen);
    // The setting's and the line's texts in the current language.
    void applyTexts();
    // The setting, remembered as VelkoraKeepAwake (on unless turned off).
    static bool settingWanted();

    // The tray menu's check item and the window's line; the menu and the window place them.
    QPointer<QAction> setting;
    QPointer<QLabel> line;
    WakeLocks locks;

  private:
    void changeSetting(bool enabled);
    void decide();
    void showLine();

    bool serverRunning_ = false;
    bool cardFullScreen_ = false;
};
