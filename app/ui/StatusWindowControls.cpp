// VelkoraController: the status window and its building blocks.
#include "VelkoraController.h"
#include "core/localisation/PlatformWording.h"
#include "core/localisation/Translations.h"
#include "core/network/ServerConfiguration.h"
#include "platform/Localisation.h"
#include "supervision/KeepAwake.h"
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

QLabel *wrappingNote(int pixelSize)
{
    auto *note = Look::plainLabel(QString());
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

QPushButton *inlineButton()
{
    auto *button = new FlatButton(QString());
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
    return Look::row(views);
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
    setFixedText(start, QStringLiteral("Start server"));
    setFixedText(stop, QStringLiteral("Stop server"));
    setFixedText(open, QStringLiteral("Open beheer ↗"));
    setFixedText(copy, QStringLiteral("Kopieer lokale link"));
    setFixedText(qrButton, QStringLiteral("Toon QR-code"));
    setFixedText(internetCopy, QStringLiteral("Kopieer internetlink"));
    setFixedText(internetButton, QStringLiteral("Internet instellen…"));

    window = new QMainWindow;
    shownPresentation.reset();
    participantPanel->watchSeen(window);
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
    setFixedText(explanation, QStringLiteral("Dit venster blijft je serverstatus tonen. Je browser "
                                             "sluiten of afmelden stopt de server niet."));

    for (QPushButton *button :
         {start.data(), stop.data(), open.data(), copy.data(), qrButton.data()})
        styleLargeButton(button);
    connect(start, &QPushButton::clicked, this, &VelkoraController::startServer);
    connect(stop, &QPushButton::clicked, this, &VelkoraController::stopServer);
    connect(open, &QPushButton::clicked, this, &VelkoraController::openAdmin);
    connect(copy, &QPushButton::clicked, this, &VelkoraController::copyLink);
    connect(qrButton, &QPushButton::clicked, this, &VelkoraController::showQrCode);
    // Return presses the focused button, opens the focused picker's list (a user who only chose
    // a language or a network starts nothing), and elsewhere starts the server whenever start is
    // enabled. A main window has no default button of its own, so the key is a window shortcut.
    start->setDefault(true);
    for (const QKeySequence &key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto *returnKey = new QShortcut(key, window);
        connect(returnKey, &QShortcut::activated, this, [this] {
            if (auto *picker = qobject_cast<QComboBox *>(window->focusWidget())) {
                picker->showPopup();
                return;
            }
            auto *focused = qobject_cast<QAbstractButton *>(window->focusWidget());
            // A click does nothing while the button is disabled.
            (focused && focused->isVisible() ? focused : start.data())->click();
        });
    }

    port->setPlaceholderText(defaultPortText);
    adminPort->setPlaceholderText(defaultAdminPortText);
    port->setFixedWidth(95);
    adminPort->setFixedWidth(95);
    // Each item holds its host as its data; applyTexts() names the two first.
    interface->addItem(QString(), everyNetworkHost);
    interface->addItem(QString(), thisMachineHost);

    productionName->setFont(Look::font(13, QFont::Medium));
    Look::setTextColour(productionName, Look::secondary);
    connect(internetCopy, &QPushButton::clicked, this, &VelkoraController::copyInternetLink);
    connect(internetButton, &QPushButton::clicked, this, &VelkoraController::showInternet);
    internetCopy->setAutoDefault(false);
    internetButton->setAutoDefault(false);
    internetState->setFont(Look::font(12, QFont::Medium));
    // With both buttons beside it, a long state ("Internet : connexion en cours…") takes a
    // second line (a LineLabel) instead of pushing the buttons out of the column; the row spans
    // the column so that the state keeps all the room the buttons leave.
    QWidget *internetRow = row({internetState, internetButton, internetCopy});
    styleLink(internetLink, Look::label);

    QLabel *portLabel = fixedLabel(QStringLiteral("Deelnemerspoort"));
    QLabel *adminPortLabel = fixedLabel(QStringLiteral("Beheerpoort"));
    // Each label names its field for screen readers (they sit side by side in one row); the
    // description says what a field takes, where a screen reader would read the placeholder.
    portLabel->setBuddy(port);
    adminPortLabel->setBuddy(adminPort);
    setFixedText(port, QStringLiteral("Deelnemerspoort"), TextRole::AccessibleName);
    setFixedText(adminPort, QStringLiteral("Beheerpoort"), TextRole::AccessibleName);
    for (QLineEdit *field : {port.data(), adminPort.data()})
        setFixedText(field, QStringLiteral("Een poortnummer van 1024 tot 65535"),
                     TextRole::AccessibleDescription);
    QWidget *ports = row({portLabel, port, adminPortLabel, adminPort});
    QFrame *line = separator();
    auto *heading = Look::plainLabel(QString());
    setFixedText(heading, QStringLiteral("Netwerk"));
    heading->setFont(Look::font(15, QFont::DemiBold));
    heading->setBuddy(interface);
    setFixedText(interface, QStringLiteral("Netwerk"), TextRole::AccessibleName);
    QLabel *networkNote = wrappingNote(11);
    setFixedText(
        networkNote,
        platformSource(QStringLiteral("Wijzig poorten of netwerk wanneer de server gestopt "
                                      "is. Beheer blijft alleen bereikbaar op deze Mac."),
                       QStringLiteral("Wijzig poorten of netwerk wanneer de server gestopt "
                                      "is. Beheer blijft alleen bereikbaar op deze "
                                      "computer.")));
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
    QPushButton *logButton = inlineButton();
    setFixedText(logButton, QStringLiteral("Open serverlog"));
    connect(logButton, &QPushButton::clicked, this, &VelkoraController::openLog);
    QPushButton *websiteButton = inlineButton();
    setFixedText(websiteButton, QStringLiteral("Velkora website"));
    connect(websiteButton, &QPushButton::clicked, this, &VelkoraController::openWebsite);
    QPushButton *makerButton = inlineButton();
    setFixedText(makerButton, QStringLiteral("van Ostrandhaus"));
    connect(makerButton, &QPushButton::clicked, this, &VelkoraController::openOstrandhaus);
    windowNote = wrappingNote(11);

    languagePicker->addItems(
        {QStringLiteral("Nederlands"), QStringLiteral("English"), QStringLiteral("Français")});
    connect(languagePicker, &QComboBox::activated, this, &VelkoraController::changeNativeLanguage);
    // Each picker is named by its label (Accessibility.h): the language picker by one that is
    // not shown.
    setFixedText(languagePicker, QStringLiteral("Taal"), TextRole::AccessibleName);
    QLabel *languageLabel = fixedLabel(QStringLiteral("Taal"));
    languageLabel->setBuddy(languagePicker);
    languageLabel->setVisible(false);
    connect(shareInterface, &QComboBox::activated, this, &VelkoraController::changeShareInterface);
    setFixedText(shareInterface, QStringLiteral("Lokale link delen via"), TextRole::AccessibleName);
    QLabel *shareLabel = fixedLabel(QStringLiteral("Lokale link delen via"));
    shareLabel->setBuddy(shareInterface);
    QWidget *share = row({shareLabel, shareInterface});
    setFixedText(link, QStringLiteral("Deelnemerslink"), TextRole::AccessibleName);
    setFixedText(internetLink, QStringLiteral("Internetlink"), TextRole::AccessibleName);
    shareInterface->setFixedWidth(300);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(columnSpacing);
    const QList<QWidget *> views{
        row({wordmark, languageLabel, languagePicker}),
        productionName,
        status,
        keepAwake->line,
        explanation,
        row({start, stop, open}),
        line,
        heading,
        interface,
        ports,
        networkNote,
        share,
        link,
        participantPanel->buildRow(),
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
                                     internetLink, error,     windowNote,  line, keepAwake->line};
    for (QWidget *view : views)
        column->addWidget(view, 0, fullWidth.contains(view) ? Qt::Alignment() : Qt::AlignLeft);
    auto *outer = new QVBoxLayout(content);
    outer->setContentsMargins(sideMargin, topMargin, sideMargin, 0);
    outer->addLayout(column);
    outer->addStretch(1);
    content->setFixedSize(windowWidth, windowHeight);
    stateAnnouncer->attachTo(content);
    // The window opens with the focus on the first thing to do, not on the language picker:
    // it waits on the window until Start or Stop is on (showState()).
    window->setFocus(Qt::OtherFocusReason);
    buttonFocusWaits = true;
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
    applyTexts();
}
