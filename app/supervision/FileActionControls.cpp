// VelkoraController: import of a previous installation and the actions that open files and pages.
#include "VelkoraController.h"
#include "platform/Localisation.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QUrl>

namespace {

// Fixed settings of the build (see the top-level CMakeLists.txt).
const QString productWebsite = QStringLiteral(VELKORA_PRODUCT_WEBSITE);
const QString makerWebsite = QStringLiteral(VELKORA_MAKER_WEBSITE);

} // namespace

void VelkoraController::importPrevious()
{
    const QString refusal = L(QStringLiteral("Stop eerst de huidige Velkora-server."));
    if (busy || running) {
        error->setText(refusal);
        return;
    }
    // Importing is the user's choice over a pending start again.
    cancelRestart();
    auto *panel = new QFileDialog(window);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly);
    panel->setWindowModality(Qt::WindowModal);
    // The panel's message goes in its title, the one line every platform's dialog shows.
    panel->setWindowTitle(
        L(QStringLiteral("Kies de vorige Velkora-map. Stop eerst de vorige "
                         "server. Bestaande gegevens worden vóór import bewaard.")));
    panel->setLabelText(QFileDialog::Accept, L(QStringLiteral("Importeren")));
    connect(panel, &QFileDialog::accepted, this, [this, panel, refusal] {
        const QStringList chosen = panel->selectedFiles();
        if (chosen.isEmpty() || chosen.first().isEmpty())
            return;
        if (busy || running) {
            error->setText(refusal);
            return;
        }
        runLauncher({QStringLiteral("--import-data"), QDir::toNativeSeparators(chosen.first())},
                    [this](bool success) {
                        if (!success)
                            return;
                        loadConfiguration();
                        error->setText(L(QStringLiteral("Gegevens geïmporteerd.")));
                    });
    });
    panel->open();
}

void VelkoraController::openData()
{
    const QString folder = dataDirectory();
    QDir().mkpath(folder);
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void VelkoraController::openLog()
{
    const QString log = QDir(dataDirectory()).filePath(QStringLiteral("server.log"));
    if (QFileInfo(log).isFile())
        QDesktopServices::openUrl(QUrl::fromLocalFile(log));
}

void VelkoraController::openAdmin()
{
    if (!running)
        return;
    if (const std::optional<QUrl> page = adminPage(serverConnection()))
        QDesktopServices::openUrl(*page);
}

void VelkoraController::openWebsite()
{
    const QString language = Localisation::nativeLanguage();
    QDesktopServices::openUrl(QUrl(language == QLatin1String("nl")
                                       ? productWebsite
                                       : productWebsite + QLatin1Char('/') + language));
}

void VelkoraController::openOstrandhaus()
{
    QDesktopServices::openUrl(QUrl(makerWebsite));
}
