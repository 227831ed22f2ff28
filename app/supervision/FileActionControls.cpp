// VelkoraController: import of a previous installation and the actions that open files and pages.
#include "VelkoraController.h"
#include "core/Logging.h"
#include "platform/DesktopOpening.h"
#include "platform/Localisation.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMainWindow>
#include <QStandardPaths>
#include <QUrl>

using namespace velkora;

namespace {

// Fixed settings of the build (see the top-level CMakeLists.txt).
const QString productWebsite = QStringLiteral(VELKORA_PRODUCT_WEBSITE);
const QString makerWebsite = QStringLiteral(VELKORA_MAKER_WEBSITE);

} // namespace

// `what` names the target in the log (never its address: the admin page's holds the key);
// `failure` is the Dutch line for the error label.
void VelkoraController::openOnDesktop(const QUrl &url, const char *what, const QString &failure)
{
    DesktopOpening::open(url, this, [this, what, failure] {
        qCWarning(lcSupervision, "the desktop could not open %s", what);
        setErrorLine(Message(failure));
    });
}

void VelkoraController::importPrevious()
{
    const auto refusal = Message(QStringLiteral("Stop eerst de huidige Velkora-server."));
    if (busy || running) {
        // Chosen from the tray, the window may be hidden: the answer must be seen.
        showWindow();
        setErrorLine(refusal);
        return;
    }
    // Importing is the user's choice over a pending start again.
    cancelRestart();
    // Qt's own dialog, which has room for the message inside it.
    auto *panel = new QFileDialog(window);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly);
    // A data folder lives in ~/.local/share: hidden folders must be there to be chosen, and the
    // dialog opens where a previous installation's folder usually lies.
    panel->setFilter(panel->filter() | QDir::Hidden);
    panel->setDirectory(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    panel->setWindowModality(Qt::WindowModal);
    panel->setWindowTitle(L(QStringLiteral("Vorige installatie importeren")));
    auto *message = new QLabel(L(QStringLiteral("Kies de vorige Velkora-map. Stop eerst de vorige "
                                                "server. Bestaande gegevens worden vóór import "
                                                "bewaard.")));
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    if (auto *grid = qobject_cast<QGridLayout *>(panel->layout()))
        grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
    panel->setLabelText(QFileDialog::Accept, L(QStringLiteral("Importeren")));
    connect(panel, &QFileDialog::accepted, this, [this, panel, refusal] {
        const QStringList chosen = panel->selectedFiles();
        if (chosen.isEmpty() || chosen.first().isEmpty())
            return;
        if (busy || running) {
            setErrorLine(refusal);
            return;
        }
        runLauncher(LauncherRun::importFrom(QDir::toNativeSeparators(chosen.first())),
                    [this](bool success) {
                        if (!success)
                            return;
                        loadConfiguration();
                        setErrorLine(Message(QStringLiteral("Gegevens geïmporteerd.")));
                    });
    });
    panel->open();
}

void VelkoraController::openData()
{
    const QString folder = dataDirectory();
    QDir().mkpath(folder);
    openOnDesktop(QUrl::fromLocalFile(folder), "the data folder",
                  QStringLiteral("Kon de gegevensmap niet openen."));
}

void VelkoraController::openLog()
{
    const QString log = QDir(dataDirectory()).filePath(QStringLiteral("server.log"));
    if (QFileInfo(log).isFile())
        openOnDesktop(QUrl::fromLocalFile(log), "the server log",
                      QStringLiteral("Kon het serverlog niet openen."));
}

void VelkoraController::openAdmin()
{
    if (!running)
        return;
    // The page's address carries the administration key: it goes only to our own server,
    // checked again now on the kept-alive health connection.
    if (!namedServerIsOurs(connection)) {
        qCWarning(lcSupervision, "the admin page was not opened: the server is not ours");
        checkServer();
        return;
    }
    if (const std::optional<QUrl> page = adminPage(serverConnection()))
        openOnDesktop(*page, "the admin page", QStringLiteral("Kon de beheerpagina niet openen."));
}

void VelkoraController::openWebsite()
{
    const QString language = Localisation::nativeLanguage();
    openOnDesktop(QUrl(language == QLatin1String("nl")
                           ? productWebsite
                           : productWebsite + QLatin1Char('/') + language),
                  "the product website", QStringLiteral("Kon de Velkora-website niet openen."));
}

void VelkoraController::openOstrandhaus()
{
    openOnDesktop(QUrl(makerWebsite), "the maker's website",
                  QStringLiteral("Kon de website van Ostrandhaus niet openen."));
}
