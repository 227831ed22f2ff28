// VelkoraController: reading, showing and saving the server configuration file.
#include "VelkoraController.h"
#include "core/FileAccess.h"
#include "core/JsonValues.h"
#include "core/Logging.h"
#include "core/ShownText.h"
#include "core/network/ServerConfiguration.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

#include <filesystem>

using namespace velkora;

// An unreadable file gives nothing rather than an empty object, so applySavedConfiguration() can
// leave the fields as they are.
std::optional<QJsonObject> VelkoraController::object(const QString &at)
{
    const std::optional<QByteArray> bytes = readRegularFile(at, maximumServerDataSize);
    if (!bytes)
        return std::nullopt;
    return jsonObject(*bytes);
}

void VelkoraController::loadConfiguration()
{
    // The picker comes first, because applying the saved host searches `hosts` and adds to it when
    // the host is absent.
    updateHostPicker();
    applySavedConfiguration();
}

void VelkoraController::updateHostPicker()
{
    // All networks and this machine first, made with the picker; then one item per address, each
    // holding its address as the item's data.
    const QString chosen = chosenHost();
    QStringList current;
    QStringList titles;
    for (const LocalNetwork &network : localNetworks()) {
        if (network.address == everyNetworkHost || network.address == thisMachineHost ||
            current.contains(network.address))
            continue;
        current.append(network.address);
        // An interface's name may hold any character but a slash: shown as the Wi-Fi name is.
        titles.append(visibleText(network.name) + QStringLiteral(" · ") + network.address);
    }
    if (chosen != everyNetworkHost && chosen != thisMachineHost && !current.contains(chosen)) {
        current.append(chosen);
        titles.append(L(QStringLiteral("Niet beschikbaar")) + QStringLiteral(" · ") + chosen);
    }
    bool same = interface->count() == 2 + current.size();
    for (int i = 2; same && i < interface->count(); ++i)
        same = interface->itemData(i).toString() == current.at(i - 2) &&
               interface->itemText(i) == titles.at(i - 2);
    if (same)
        return;
    // The two first items keep their translated titles; only the networks are replaced.
    const QSignalBlocker quiet(interface);
    while (interface->count() > 2)
        interface->removeItem(interface->count() - 1);
    for (qsizetype i = 0; i < current.size(); ++i)
        interface->addItem(titles.at(i), current.at(i));
    interface->setCurrentIndex(interface->findData(chosen));
}

QString VelkoraController::chosenHost() const
{
    const QString host = interface->currentData().toString();
    return host.isEmpty() ? everyNetworkHost : host;
}

void VelkoraController::applySavedConfiguration()
{
    const std::optional<QJsonObject> saved = object(configURL());
    if (!saved)
        return;
    const SavedConfiguration settings = readServerConfiguration(*saved);
    port->setText(settings.port ? QString::number(*settings.port) : defaultPortText);
    adminPort->setText(settings.adminPort ? QString::number(*settings.adminPort)
                                          : defaultAdminPortText);

    if (!settings.host)
        return;
    const QString &host = *settings.host;
    if (interface->findData(host) < 0)
        interface->addItem(L(QStringLiteral("Niet beschikbaar")) + QStringLiteral(" · ") + host,
                           host);
    interface->setCurrentIndex(interface->findData(host));
}

bool VelkoraController::saveConfiguration()
{
    if (!validPortPair(port->text(), adminPort->text())) {
        setErrorLine(
            Message(QStringLiteral("Kies twee verschillende poorten tussen 1024 en 65535.")));
        return false;
    }
    const qint64 portValue = *parsePort(port->text());
    const qint64 adminPortValue = *parsePort(adminPort->text());
    const QString host = chosenHost();

    const auto failed = [this](const QString &description) {
        qCWarning(lcNetwork, "server-config.json not saved: %s", qPrintable(description));
        setErrorLine(Message(QStringLiteral("Instellingen opslaan mislukt: %1"), {description}));
        return false;
    };
    const QString path = configURL();
    std::error_code folderError;
    std::filesystem::create_directories(QFileInfo(path).absolutePath().toStdString(), folderError);
    if (folderError)
        return failed(QString::fromStdString(folderError.message()));
    QString writeError;
    if (!writeWholeFile(path, serverConfigurationBytes(portValue, adminPortValue, host),
                        &writeError))
        return failed(writeError);
    return true;
}

void VelkoraController::listenOnEveryNetwork()
{
    if (busy || !running)
        return;
    runLauncher(LauncherRun::stop(), [this](bool stopped) {
        if (!stopped)
            return;
        // The fields show the running server's ports; the network becomes every network. The
        // stop's verdict puts the saved file on the window, and the start follows it: at once
        // when the verdict is already in, else when it comes.
        interface->setCurrentIndex(0);
        if (!saveConfiguration())
            return;
        if (!running && !checking && !unresponsive)
            startServer();
        else
            startWhenStopped = true;
    });
}
