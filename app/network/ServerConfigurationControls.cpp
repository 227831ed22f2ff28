// VelkoraController: reading, showing and saving the server configuration file.
#include "FileAccess.h"
#include "JsonValues.h"
#include "Logging.h"
#include "VelkoraController.h"
#include "network/ServerConfiguration.h"
#include "platform/NetworkInterfaces.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>

#include <filesystem>

std::optional<QJsonObject> VelkoraController::object(const QString &at)
{
    const std::optional<QByteArray> bytes = readRegularFile(at, maximumServerDataSize);
    if (!bytes)
        return std::nullopt;
    return jsonObject(*bytes);
}

void VelkoraController::loadConfiguration()
{
    for (const LocalNetwork &network : ipv4Networks()) {
        if (hosts.contains(network.address))
            continue;
        hosts.append(network.address);
        interface->addItem(network.name + QStringLiteral(" · ") + network.address);
    }
    applySavedConfiguration();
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
    if (!hosts.contains(host)) {
        hosts.append(host);
        interface->addItem(L(QStringLiteral("Niet beschikbaar")) + QStringLiteral(" · ") + host);
    }
    interface->setCurrentIndex(int(hosts.indexOf(host)));
}

bool VelkoraController::saveConfiguration()
{
    if (!validPortPair(port->text(), adminPort->text())) {
        error->setText(L(QStringLiteral("Kies twee verschillende poorten tussen 1024 en 65535.")));
        return false;
    }
    const qint64 portValue = *parsePort(port->text());
    const qint64 adminPortValue = *parsePort(adminPort->text());
    const QString host = hosts.value(std::max(0, interface->currentIndex()));

    const auto failed = [this](const QString &description) {
        qCWarning(lcNetwork, "server-config.json not saved: %s", qPrintable(description));
        error->setText(L(QStringLiteral("Instellingen opslaan mislukt")) + QStringLiteral(": ") +
                       description);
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
