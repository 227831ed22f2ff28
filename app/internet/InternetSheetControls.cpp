// VelkoraController: the internet settings sheet and its submission.
#include "VelkoraController.h"
#include "core/FileAccess.h"
#include "core/JsonValues.h"
#include "core/Logging.h"
#include "core/internet/InternetRequest.h"
#include "core/localisation/PlatformWording.h"
#include "ui/LinkLabel.h"
#include "ui/Look.h"

#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

using namespace velkora;

namespace {

constexpr int sheetWidth = 490;
constexpr int sheetMargin = 24;
// 65 seconds without any data moving, after which Qt aborts the request and the finished handler
// reports a failure.
constexpr int submissionTimeoutMs = 65000;

} // namespace

// Opens one sheet at a time, and only while the server runs. The fields are filled once from the
// connection as it is now; later answers from the server do not change what is being typed.
void VelkoraController::showInternet()
{
    if (!running || internetSheet)
        return;
    const ServerInternet internet = serverConnection().internet;

    // A dialog of the status window with a title and no close button; Escape and the window
    // manager can still close it, and every way of closing it goes through closeInternet().
    auto *sheet = new QDialog(window, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    sheet->setWindowTitle(L(QStringLiteral("Internetverbinding")));
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setFixedWidth(sheetWidth);
    Look::applyDarkLook(sheet);

    internetMode = new QComboBox;
    // The position in this list is all that ties an item to its mode: the order must match
    // internetModes() and internetModeAt().
    internetMode->addItems({L(QStringLiteral("Alleen lokaal")), L(QStringLiteral("Via Velkora")),
                            L(QStringLiteral("Eigen HTTPS-koppeling"))});
    // A mode that is absent or not in the list gives -1 and shows the first item, local only.
    const qsizetype reported = internetModes().indexOf(internet.mode.value_or(QString()));
    internetMode->setCurrentIndex(reported < 0 ? 0 : int(reported));
    // Connected after the index is set, so that the handler does not run while the rows and note
    // are still being made; the call further down does the first pass.
    connect(internetMode, &QComboBox::currentIndexChanged, this,
            &VelkoraController::internetModeChanged);

    customInput = new QLineEdit(internet.customUrl.value_or(QString()));
    customInput->setPlaceholderText(QStringLiteral("https://velkora.example.org"));
    tunnelInput = new QLineEdit;
    tunnelInput->setEchoMode(QLineEdit::Password);
    const bool hasToken = internet.hasCustomToken;
    // The field itself starts empty even when a token is stored; only this hint tells that there
    // is one.
    tunnelInput->setPlaceholderText(
        hasToken ? L(QStringLiteral("Token bewaard in sleutelhanger"))
                 : L(QStringLiteral("Optioneel; beheer anders zelf je tunnel of proxy")));

    QWidget *connectionRow = fieldRow(QStringLiteral("Verbinding"), internetMode);
    // This row and the next are kept as members because internetModeChanged() hides them outside
    // the custom mode; the connection row stays visible.
    customRow = fieldRow(QStringLiteral("Eigen HTTPS-adres"), customInput);
    tokenRow = fieldRow(QStringLiteral("Cloudflare Tunnel-token (optioneel)"), tunnelInput);

    internetNote = Look::plainLabel(QString());
    internetNote->setWordWrap(true);
    internetNote->setFont(Look::font(11));
    Look::setTextColour(internetNote, Look::secondary);
    internetNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Room for four lines and 2 pixels more: a line spacing of 14 gives 58.
    internetNote->setMaximumHeight(QFontMetrics(internetNote->font()).lineSpacing() * 4 + 2);

    internetSave = new QPushButton(L(QStringLiteral("Opslaan en verbinden")));
    internetSave->setDefault(true);
    connect(internetSave, &QPushButton::clicked, this, &VelkoraController::saveInternet);
    auto *cancel = new QPushButton(L(QStringLiteral("Annuleren")));
    // Otherwise this button would become the dialog's default while it has the focus, and Enter
    // would cancel.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &VelkoraController::closeInternet);
    QWidget *buttons = row({cancel, internetSave});

    auto *stack = new QVBoxLayout(sheet);
    stack->setContentsMargins(sheetMargin, sheetMargin, sheetMargin, sheetMargin);
    stack->setSpacing(17);
    // The order here is the order on screen. The widgets were made without a parent; the layout
    // hands them to the sheet, which deletes them with itself.
    for (QWidget *view : {connectionRow, customRow.data(), tokenRow.data(),
                          static_cast<QWidget *>(internetNote.data()), buttons})
        stack->addWidget(view);

    // Set before internetModeChanged(), which sizes the sheet through this pointer, and before the
    // sheet is shown.
    internetSheet = sheet;
    connect(sheet, &QDialog::finished, this, &VelkoraController::closeInternet);
    internetModeChanged();
    // Returns at once; the outcome arrives through the button and finished signals.
    sheet->open();
}

InternetMode VelkoraController::chosenInternetMode() const
{
    return internetModeAt(internetMode ? internetMode->currentIndex() : 0);
}

// Fits the rows, the note and the sheet's height to the chosen mode. Runs once when the sheet is
// built and then at each change of the picker.
void VelkoraController::internetModeChanged()
{
    const InternetMode mode = chosenInternetMode();
    if (customRow)
        customRow->setHidden(mode != InternetMode::Custom);
    if (tokenRow)
        tokenRow->setHidden(mode != InternetMode::Custom);
    if (!internetNote)
        return;
    if (mode == InternetMode::Local)
        internetNote->setText(
            L(QStringLiteral("De server blijft bereikbaar via het lokale netwerk.")));
    else if (mode == InternetMode::Custom)
        internetNote->setText(
            L(platformSource(QStringLiteral("Gebruik een eigen HTTPS-hostnaam zonder pad. Koppel "
                                            "alleen de deelnemerspoort. Tokens worden in de "
                                            "macOS-sleutelhanger bewaard."),
                             QStringLiteral("Gebruik een eigen HTTPS-hostnaam zonder pad. Koppel "
                                            "alleen de deelnemerspoort. Tokens worden in de "
                                            "sleutelhanger van het systeem bewaard."))));
    else
        internetNote->clear();
    // As tall as what the mode shows, at the sheet's width (the note wraps).
    if (QLayout *stack = internetSheet ? internetSheet->layout() : nullptr) {
        // Hiding rows and changing the note only marks the layout as outdated; it is brought up to
        // date before its height is asked, or the sheet could keep the height of the previous
        // mode.
        stack->activate();
        internetSheet->setFixedSize(sheetWidth, stack->totalHeightForWidth(sheetWidth));
    }
}

// Reached from the cancel button, the sheet's finished() signal and both ways saveInternet() can
// end the sheet. A second call finds no sheet and does nothing.
void VelkoraController::closeInternet()
{
    // Cleared first: hiding the sheet may come back here through its finished() signal.
    QPointer<QDialog> sheet = std::exchange(internetSheet, nullptr);
    if (sheet) {
        sheet->hide();
        // Deleted later because this may run inside a signal of the sheet or of one of its
        // buttons.
        sheet->deleteLater();
    }
}

// Sends the settings in a fixed order: find the port and key, check that the server is ours, and
// only then post. The controls are locked after both checks, so a submission without a target
// leaves the sheet open and usable with its input intact.
void VelkoraController::saveInternet()
{
    const QByteArray body =
        internetRequestBody(chosenInternetMode(), customInput ? customInput->text() : QString(),
                            tunnelInput ? tunnelInput->text() : QString());
    const std::optional<InternetTarget> target = internetTarget(serverConnection());
    if (!target) {
        // Nothing of the address goes into the log: it carries the administration key.
        qCWarning(lcInternet, "internet settings not sent: no usable admin port and key");
        return;
    }
    // The key and the token go only to our own server, checked again now: the one that answered
    // the polls may have gone and someone else may listen on its port.
    if (!namedServerIsOurs(connection)) {
        qCWarning(lcInternet, "internet settings not sent: the server is not ours");
        // Here the sheet does close: without our own server there is nothing left to send these
        // settings to.
        closeInternet();
        unresponsive = false;
        update(false);
        return;
    }

    // Made at the first submission and reused for later ones; the controller owns it.
    if (!internetSession) {
        internetSession = new QNetworkAccessManager(this);
        // The key travels in this request: it goes straight to the loopback address, never
        // through a proxy.
        internetSession->setProxy(QNetworkProxy::NoProxy);
    }
    QNetworkRequest request(target->url);
    request.setTransferTimeout(submissionTimeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer " + target->key.toUtf8());

    // Locked until the reply finishes, so that a second click cannot post again. Cancelling stays
    // possible and does not abort the request, which is why the handler below tests each widget
    // before using it.
    if (internetSave)
        internetSave->setEnabled(false);
    if (internetMode)
        internetMode->setEnabled(false);
    if (internetNote)
        internetNote->setText(L(QStringLiteral("Internetinstellingen verwerken…")));

    QNetworkReply *reply = internetSession->post(request, body);
    // The answer is one short object; a larger one is not the server's and is cut off.
    connect(reply, &QNetworkReply::readyRead, reply, [reply] {
        // Nothing is read before the reply finishes, so the bytes available are all that has
        // arrived so far.
        if (reply->bytesAvailable() > maximumServerDataSize)
            reply->abort();
    });
    QPointer<VelkoraController> weak(this);
    connect(reply, &QNetworkReply::finished, this, [weak, reply] {
        // Deleted later, since this runs inside the reply's own signal.
        reply->deleteLater();
        if (!weak)
            return;
        const QVariant httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // An aborted answer is incomplete whatever its status said.
        const bool answered =
            httpStatus.isValid() && reply->error() != QNetworkReply::OperationCanceledError;
        // One byte more than the maximum is read, so that an answer that is too long can be told
        // from one of exactly the maximum; the failure text below then gets an empty answer
        // instead.
        const QByteArray answer = answered ? reply->read(maximumServerDataSize + 1) : QByteArray();
        if (weak->internetSave)
            weak->internetSave->setEnabled(true);
        if (weak->internetMode)
            weak->internetMode->setEnabled(true);
        // Success is any 2xx status. The token is wiped from its field before the sheet goes, and
        // the server is asked again so that the window shows the new state.
        if (answered && httpStatus.toInt() >= 200 && httpStatus.toInt() <= 299) {
            if (weak->tunnelInput)
                weak->tunnelInput->clear();
            weak->closeInternet();
            weak->checkServer();
            return;
        }
        // On failure the sheet stays open with the input kept, so the user can correct it and try
        // again. Without any HTTP status the answer is empty.
        if (weak->internetNote) {
            weak->internetNote->setText(L(internetFailureText(
                answer.size() > maximumServerDataSize ? QByteArray() : answer,
                QStringLiteral("Instellingen konden niet opgeslagen worden. De lokale "
                               "server blijft werken."))));
        }
    });
}

// With no public link, or a stopped server, this returns before touching the clipboard, so what
// the user had copied stays there.
void VelkoraController::copyInternetLink()
{
    const QString publicUrl =
        running ? serverConnection().internet.publicUrl.value_or(QString()) : QString();
    if (publicUrl.isEmpty())
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(publicUrl);
    tellCopied(internetCopy, QStringLiteral("Kopieer internetlink"));
}
