// VelkoraController: the status window and its building blocks.
#include "VelkoraController.h"
#include "core/localisation/PlatformWording.h"
#include "core/localisation/Translations.h"
#include "core/network/ServerConfiguration.h"
#include "platform/Localisation.h"
#include "ui/FlatButton.h"
#include "ui/LinkLabel.h"
#include "ui/Look.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

using namespace velkora;

namespace {

constexpr int windowWidth = 560;
constexpr int windowHeight = 840;
constexpr int sideMargin = 28;
constexpr int topMargin = 24;
constexpr int columnSpacing = 13;

QLabel *wrappingNote(const QString &text, int pixelSize)
{
    auto *note = Look::plainLabel(VelkoraController::L(text));
    note->setWordWrap(true);
    note->setFont(Look::font(pixelSize));
    Look::setTextColour(note, Look::secondary);
    return note;
}

QFrame *separator()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    Look::setTextColour(line, QColor(255, 255, 255, 40));
    return line;
}

QPushButton *inlineButton(const QString &text)
{
    auto *button = new FlatButton(VelkoraController::L(text));
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    return button;
}

void styleLargeButton(QPushButton *button)
{
    button->setFont(Look::font(14));
    button->setMinimumHeight(32);
    button->setAutoDefault(false);
}

void styleLink(LinkLabel *link, const QColor &colour)
{
    link->setFont(Look::font(10, QFont::Normal, true));
    Look::setTextColour(link, colour);
}

} // namespace

QLabel *VelkoraController::label(const QString &text)
{
    auto *made = Look::plainLabel(L(text));
    made->setFont(Look::font(12, QFont::Medium));
    Look::setTextColour(made, Look::secondary);
    return made;
}

QWidget *VelkoraController::row(const QList<QWidget *> &views)
{
    auto *stack = new QWidget;
    auto *layout = new QHBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    for (QWidget *view : views)
        layout->addWidget(view, 0, Qt::AlignVCenter);
    layout->addStretch();
    return stack;
}

QWidget *VelkoraController::fieldRow(const QString &text, QWidget *view)
{
    auto *stack = new QWidget;
    auto *layout = new QVBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    QLabel *title = label(text);
    // The label names the field for screen readers too.
    title->setBuddy(view);
    view->setAccessibleName(title->text());
    layout->addWidget(title, 0, Qt::AlignLeft);
    layout->addWidget(view);
    return stack;
}

void VelkoraController::buildWindow()
{
    start->setText(L(QStringLiteral("Start server")));
    stop->setText(L(QStringLiteral("Stop server")));
    open->setText(L(QStringLiteral("Open beheer ↗")));
    copy->setText(L(QStringLiteral("Kopieer lokale link")));
    qrButton->setText(L(QStringLiteral("Toon QR-code")));
    internetCopy->setText(L(QStringLiteral("Kopieer internetlink")));
    internetButton->setText(L(QStringLiteral("Internet instellen…")));

    QPointer<QMainWindow> previous = window;
    window = new QMainWindow;
    window->setWindowTitle(QStringLiteral("Velkora Server"));
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::WindowMinimizeButtonHint | Qt::CustomizeWindowHint);
    Look::applyDarkLook(window);

    auto *wordmark = Look::plainLabel(QStringLiteral("Velkora."));
    wordmark->setFont(Look::font(38, QFont::Bold));
    Look::setTextColour(wordmark, Look::wordmark);
    status->setFont(Look::font(21, QFont::DemiBold));
    explanation->setFont(Look::font(12));
    Look::setTextColour(explanation, Look::secondary);
    explanation->setText(L(QStringLiteral("Dit venster blijft je serverstatus tonen. Je browser "
                                          "sluiten of afmelden stopt de server niet.")));

    for (QPushButton *button :
         {start.data(), stop.data(), open.data(), copy.data(), qrButton.data()})
        styleLargeButton(button);
    connect(start, &QPushButton::clicked, this, &VelkoraController::startServer,
            Qt::UniqueConnection);
    connect(stop, &QPushButton::clicked, this, &VelkoraController::stopServer,
            Qt::UniqueConnection);
    connect(open, &QPushButton::clicked, this, &VelkoraController::openAdmin, Qt::UniqueConnection);
    connect(copy, &QPushButton::clicked, this, &VelkoraController::copyLink, Qt::UniqueConnection);
    connect(qrButton, &QPushButton::clicked, this, &VelkoraController::showQrCode,
            Qt::UniqueConnection);
    // Return presses the focused button, and elsewhere starts the server whenever start is
    // enabled. A main window has no default button of its own, so the key is a window shortcut.
    start->setDefault(true);
    for (const QKeySequence &key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto *returnKey = new QShortcut(key, window);
        connect(returnKey, &QShortcut::activated, this, [this] {
            auto *focused = qobject_cast<QAbstractButton *>(window->focusWidget());
            // A click does nothing while the button is disabled.
            (focused && focused->isVisible() ? focused : start.data())->click();
        });
    }

    port->setPlaceholderText(defaultPortText);
    adminPort->setPlaceholderText(defaultAdminPortText);
    port->setFixedWidth(95);
    adminPort->setFixedWidth(95);
    interface->addItem(L(QStringLiteral("Alle lokale netwerken")));
    interface->addItem(L(thisMachineOnlySource()));

    productionName->setFont(Look::font(13, QFont::Medium));
    Look::setTextColour(productionName, Look::secondary);
    connect(internetCopy, &QPushButton::clicked, this, &VelkoraController::copyInternetLink,
            Qt::UniqueConnection);
    connect(internetButton, &QPushButton::clicked, this, &VelkoraController::showInternet,
            Qt::UniqueConnection);
    internetCopy->setAutoDefault(false);
    internetButton->setAutoDefault(false);
    internetState->setFont(Look::font(12, QFont::Medium));
    // With both buttons beside it, a long state ("Internet : connexion en cours…") takes a
    // second line (a LineLabel) instead of pushing the buttons out of the column; the row spans
    // the column so that the state keeps all the room the buttons leave.
    QWidget *internetRow = row({internetState, internetButton, internetCopy});
    styleLink(internetLink, Look::label);

    QLabel *portLabel = label(QStringLiteral("Deelnemerspoort"));
    QLabel *adminPortLabel = label(QStringLiteral("Beheerpoort"));
    // Each label names its field for screen readers (they sit side by side in one row); the
    // description says what a field takes, where a screen reader would read the placeholder.
    portLabel->setBuddy(port);
    adminPortLabel->setBuddy(adminPort);
    port->setAccessibleName(portLabel->text());
    adminPort->setAccessibleName(adminPortLabel->text());
    for (QLineEdit *field : {port.data(), adminPort.data()})
        field->setAccessibleDescription(L(QStringLiteral("Een poortnummer van 1024 tot 65535")));
    QWidget *ports = row({portLabel, port, adminPortLabel, adminPort});
    QFrame *line = separator();
    auto *heading = Look::plainLabel(L(QStringLiteral("Netwerk")));
    heading->setFont(Look::font(15, QFont::DemiBold));
    heading->setBuddy(interface);
    interface->setAccessibleName(heading->text());
    QLabel *networkNote = wrappingNote(
        platformSource(QStringLiteral("Wijzig poorten of netwerk wanneer de server gestopt is. "
                                      "Beheer blijft alleen bereikbaar op deze Mac."),
                       QStringLiteral("Wijzig poorten of netwerk wanneer de server gestopt is. "
                                      "Beheer blijft alleen bereikbaar op deze computer.")),
        11);
    styleLink(link, Look::secondary);
    error->setFont(Look::font(11));
    Look::setTextColour(error, Look::orange);
    error->setWordWrap(true);
    error->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Room for the longest message: an unexpected stop with the last line of the server's log.
    error->setMaximumHeight(QFontMetrics(error->font()).lineSpacing() * 6 + 2);
    // Offered beside the error line when a port is taken; hidden otherwise.
    portFix = new QPushButton;
    connect(portFix, &QPushButton::clicked, this, &VelkoraController::usePortOffer);
    showPortOffer();
    QPushButton *logButton = inlineButton(QStringLiteral("Open serverlog"));
    connect(logButton, &QPushButton::clicked, this, &VelkoraController::openLog);
    QPushButton *websiteButton = inlineButton(QStringLiteral("Velkora website"));
    connect(websiteButton, &QPushButton::clicked, this, &VelkoraController::openWebsite);
    QPushButton *makerButton = inlineButton(QStringLiteral("van Ostrandhaus"));
    connect(makerButton, &QPushButton::clicked, this, &VelkoraController::openOstrandhaus);
    windowNote = wrappingNote(QString(), 11);
    windowNote->setText(windowNoteText());

    languagePicker->clear();
    languagePicker->addItems(
        {QStringLiteral("Nederlands"), QStringLiteral("English"), QStringLiteral("Français")});
    const qsizetype languageIndex = supportedLanguages().indexOf(Localisation::nativeLanguage());
    languagePicker->setCurrentIndex(languageIndex < 0 ? 1 : int(languageIndex));
    connect(languagePicker, &QComboBox::activated, this, &VelkoraController::changeNativeLanguage,
            Qt::UniqueConnection);
    // Each picker is named by its label (Accessibility.h): the language picker by one that is
    // not shown.
    languagePicker->setAccessibleName(L(QStringLiteral("Taal")));
    QLabel *languageLabel = label(QStringLiteral("Taal"));
    languageLabel->setBuddy(languagePicker);
    languageLabel->setVisible(false);
    connect(shareInterface, &QComboBox::activated, this, &VelkoraController::changeShareInterface,
            Qt::UniqueConnection);
    shareInterface->setAccessibleName(L(QStringLiteral("Lokale link delen via")));
    QLabel *shareLabel = label(QStringLiteral("Lokale link delen via"));
    shareLabel->setBuddy(shareInterface);
    QWidget *share = row({shareLabel, shareInterface});
    link->setAccessibleName(L(QStringLiteral("Deelnemerslink")));
    internetLink->setAccessibleName(L(QStringLiteral("Internetlink")));
    shareInterface->setFixedWidth(300);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(columnSpacing);
    const QList<QWidget *> views{
        row({wordmark, languageLabel, languagePicker}),
        productionName,
        status,
        explanation,
        row({start, stop, open}),
        line,
        heading,
        interface,
        ports,
        networkNote,
        share,
        link,
        buildParticipantRow(),
        row({copy, qrButton}),
        internetRow,
        internetLink,
        error,
        portFix,
        logButton,
        windowNote,
        row({websiteButton, makerButton}),
    };
    const QList<QWidget *> fullWidth{explanation,  interface, networkNote, link, internetRow,
                                     internetLink, error,     windowNote,  line};
    for (QWidget *view : views)
        column->addWidget(view, 0, fullWidth.contains(view) ? Qt::Alignment() : Qt::AlignLeft);
    auto *outer = new QVBoxLayout(content);
    outer->setContentsMargins(sideMargin, topMargin, sideMargin, 0);
    outer->addLayout(column);
    outer->addStretch(1);
    content->setFixedSize(windowWidth, windowHeight);
    // The content scrolls when the screen is lower than the window (fitWindowToScreen()).
    auto *scroller = new QScrollArea;
    scroller->setFrameShape(QFrame::NoFrame);
    // The content's own controls take the focus; the area itself has nothing to focus.
    scroller->setFocusPolicy(Qt::NoFocus);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setWidget(content);
    scroller->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    scroller->setFixedSize(windowWidth, windowHeight);
    window->setCentralWidget(scroller);
    window->installEventFilter(this);
    // The content is fixed at 560 × 840; the window fits it (and, outside macOS, its menu bar).
    window->layout()->setSizeConstraint(QLayout::SetFixedSize);
    if (const QScreen *screen = window->screen())
        window->move(screen->availableGeometry().center() - window->rect().center());

    // The controls above now live in the new window; the old one holds only what it made.
    if (previous)
        previous->deleteLater();
}
