// VelkoraController: the translation lookup and the change of language.
#include "VelkoraController.h"
#include "core/localisation/Translations.h"
#include "core/network/ServerConfiguration.h"
#include "platform/Localisation.h"

#include <QComboBox>
#include <QMainWindow>
#include <QPixmapCache>
#include <QSettings>
#include <QSystemTrayIcon>

using namespace velkora;

QString VelkoraController::L(const QString &text)
{
    return Localisation::translate(text);
}

void VelkoraController::changeNativeLanguage()
{
    if (busy)
        return;
    const int index = std::max(0, languagePicker->currentIndex());
    const QString code = supportedLanguages().value(index, QStringLiteral("nl"));
    Localisation::setNativeLanguage(code);
    Localisation::installQtTranslations(code);
    QSettings().setValue(QStringLiteral("VelkoraLanguage"), code);

    closeInternet();
    if (window)
        window->hide();
    delete statusItem;

    shareOffer.reset(); // its titles are in the old language
    hosts = {everyNetworkHost, thisMachineHost};
    interface->clear();

    buildWindow();
    buildMenu();
    loadConfiguration();
    // The error line is kept as what it means: it is told again in the new language.
    setErrorLine(Message(errorLine));
    // The style keeps what it drew in a cache keyed by palette, and the new window's palettes
    // are new: without this, each change of language would add up to a megabyte of pictures
    // that are never drawn again (until the cache's 10 MB limit).
    QPixmapCache::clear();
    showWindow();

    checking = false;
    checkServer();
}
