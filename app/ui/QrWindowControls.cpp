// VelkoraController: the window with the QR code of the participant link, and the same window in
// full screen as the join card for a projector.
#include "VelkoraController.h"
#include "core/network/JoinCard.h"
#include "core/network/QrCode.h"
#include "platform/WifiNetworkName.h"
#include "supervision/KeepAwake.h"
#include "ui/CardParts.h"
#include "ui/LinkLabel.h"
#include "ui/Look.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

using namespace velkora;

namespace {

// A phone reads a code of this size, quiet zone included, from about a metre.
constexpr int minimumCodeSide = 256;

QString screenTitle(const QScreen *screen)
{
    const QSize size = screen->geometry().size();
    return QStringLiteral("%1 (%2 × %3)").arg(screen->name()).arg(size.width()).arg(size.height());
}

const QString cardScreenKey = QStringLiteral("VelkoraCardScreen");

} // namespace

void VelkoraController::showQrCode()
{
    // Only for a link a phone can open.
    if (!sharePresentationNow().qrCode)
        return;
    const bool first = !qrWindow;
    if (first) {
        qrWindow = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint |
                                            Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
        qrWindow->setAttribute(Qt::WA_DeleteOnClose, false);
        // The card shows the count too.
        participantPanel->watchSeen(qrWindow);
        Look::applyDarkLook(qrWindow);
        qrTitle = Look::plainLabel(QString());
        qrTitle->setAlignment(Qt::AlignCenter);
        Look::setTextColour(qrTitle, Look::secondary);
        qrAction = Look::plainLabel(QString());
        qrAction->setAlignment(Qt::AlignCenter);
        Look::setTextColour(qrAction, Look::label);
        qrCodeView = new QLabel;
        qrCodeView->setAlignment(Qt::AlignCenter);
        qrNote = Look::plainLabel(QString());
        qrNote->setWordWrap(true);
        qrNote->setAlignment(Qt::AlignCenter);
        qrNote->setFont(Look::font(13));
        qrNote->setFixedWidth(minimumCodeSide);
        qrLink = new LinkLabel;
        qrLink->setFont(Look::font(12, QFont::Normal, true));
        Look::setTextColour(qrLink, Look::label);
        qrAddress = Look::plainLabel(QString());
        qrAddress->setAlignment(Qt::AlignCenter);
        qrAddress->setTextInteractionFlags(Qt::TextSelectableByMouse);
        Look::setTextColour(qrAddress, Look::label);
        qrWifi = Look::plainLabel(QString());
        qrWifi->setAlignment(Qt::AlignCenter);
        Look::setTextColour(qrWifi, Look::secondary);
        qrCount = Look::plainLabel(QString());
        qrCount->setAlignment(Qt::AlignCenter);
        Look::setTextColour(qrCount, Look::secondary);
        qrFullScreen = new QPushButton;
        qrFullScreen->setAutoDefault(false);
        connect(qrFullScreen, &QPushButton::clicked, this, &VelkoraController::toggleQrFullScreen);
        qrScreenLabel = Look::plainLabel(QString());
        qrScreenPicker = new QComboBox;
        qrScreenLabel->setBuddy(qrScreenPicker);
        connect(qrScreenPicker, &QComboBox::activated, this, [this](int index) {
            QSettings().setValue(cardScreenKey, qrScreenPicker->itemData(index).toString());
        });
        qrScreenRow = row({qrScreenLabel, qrScreenPicker});
        auto *column = new QVBoxLayout(qrWindow);
        column->setContentsMargins(20, 20, 20, 20);
        column->setSpacing(12);
        // On the card the layout rests and placeCard() places every part itself.
        column->addWidget(qrCodeView, 0, Qt::AlignHCenter);
        column->addWidget(qrNote, 0, Qt::AlignHCenter);
        column->addWidget(qrLink, 0, Qt::AlignHCenter);
        column->addWidget(qrFullScreen, 0, Qt::AlignHCenter);
        column->addWidget(qrScreenRow, 0, Qt::AlignHCenter);
        column->setSizeConstraint(QLayout::SetFixedSize);
        for (QWidget *cardOnly :
             {qrTitle.data(), qrAction.data(), qrAddress.data(), qrWifi.data(), qrCount.data()}) {
            cardOnly->setParent(qrWindow);
            cardOnly->hide();
        }
        qrWindow->installEventFilter(this);
        auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), qrWindow);
        connect(escape, &QShortcut::activated, this, [this] {
            if (qrCard)
                toggleQrFullScreen();
            else
                qrWindow->close();
        });
        auto *fullScreenKey = new QShortcut(QKeySequence(Qt::Key_F11), qrWindow);
        connect(fullScreenKey, &QShortcut::activated, this, &VelkoraController::toggleQrFullScreen);
        // A projector plugged in or out mid-event: the choice follows, and a card whose screen
        // went returns to a window.
        connect(qGuiApp, &QGuiApplication::screenAdded, this, &VelkoraController::fillScreenPicker);
        connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this](QScreen *gone) {
            if (qrWindow && qrCard && (!qrCardScreen || qrCardScreen == gone))
                toggleQrFullScreen();
            QTimer::singleShot(0, this, &VelkoraController::fillScreenPicker);
        });
    }
    const bool hidden = qrWindow->isHidden();
    if (hidden && qrCard)
        toggleQrFullScreen();
    qrWindow->show();
    updateQrCode();
    // The first time it opens over the status window, where the user is looking; later where it
    // was, as far as that is still on a screen.
    if (first && window)
        qrWindow->move(window->geometry().center() - qrWindow->rect().center());
    else if (hidden && !qrCard)
        keepQrWindowOnScreen();
    qrWindow->raise();
    qrWindow->activateWindow();
}

void VelkoraController::keepQrWindowOnScreen()
{
    const QRect frame = qrWindow->frameGeometry();
    QScreen *screen = QGuiApplication::screenAt(frame.center());
    if (!screen)
        screen = qrWindow->screen();
    const QRect area = screen->availableGeometry();
    if (area.contains(frame))
        return;
    QRect inside = frame;
    inside.moveLeft(std::clamp(frame.left(), area.left(),
                               std::max(area.left(), area.right() - frame.width() + 1)));
    inside.moveTop(std::clamp(frame.top(), area.top(),
                              std::max(area.top(), area.bottom() - frame.height() + 1)));
    qrWindow->move(inside.topLeft());
}

QScreen *VelkoraController::chosenCardScreen() const
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    QStringList names;
    for (const QScreen *screen : screens)
        names << screen->name();
    const QString statusScreen = window && window->screen() ? window->screen()->name() : QString();
    const qsizetype chosen =
        cardScreen(names, statusScreen, QSettings().value(cardScreenKey).toString());
    return chosen < 0 ? qrWindow->screen() : screens.at(chosen);
}

void VelkoraController::fillScreenPicker()
{
    if (!qrScreenPicker)
        return;
    const QList<QScreen *> screens = QGuiApplication::screens();
    QStringList titles;
    for (const QScreen *screen : screens)
        titles << screenTitle(screen);
    QStringList shown;
    for (int i = 0; i < qrScreenPicker->count(); ++i)
        shown << qrScreenPicker->itemText(i);
    // Replaced only when the screens changed: an open list stays usable across polls.
    if (titles != shown) {
        qrScreenPicker->clear();
        for (const QScreen *screen : screens)
            qrScreenPicker->addItem(screenTitle(screen), screen->name());
    }
    qrScreenPicker->setCurrentIndex(int(screens.indexOf(chosenCardScreen())));
    qrScreenRow->setVisible(screens.size() > 1);
    if (qrWindow && !qrCard && qrWindow->layout())
        qrWindow->layout()->activate();
}

void VelkoraController::toggleQrFullScreen()
{
    // A card closed by the window manager is left when the window is shown again.
    if (!qrWindow || (qrWindow->isHidden() && !qrCard))
        return;
    QLayout *column = qrWindow->layout();
    if (qrCard) {
        qrCard = false;
        participantPanel->placeCardStep(nullptr, {}, {});
        if (qrWindow->isHidden())
            qrWindow->setWindowState(Qt::WindowNoState);
        else
            qrWindow->showNormal();
        qrCardScreen = nullptr;
        for (QWidget *cardOnly :
             {qrTitle.data(), qrAction.data(), qrAddress.data(), qrWifi.data(), qrCount.data()})
            cardOnly->hide();
        column->setEnabled(true);
        column->setSizeConstraint(QLayout::SetFixedSize);
        qrShown.clear();
        updateQrCode();
        // Back where it was. The place is the window's own, without the frame: the frame is
        // still away now and comes back around it.
        if (qrPlace)
            qrWindow->setGeometry(QRect(qrPlace->topLeft(), qrWindow->size()));
        keepQrWindowOnScreen();
    } else {
        // No card without a link a phone can open.
        if (sharePresentationNow().qrLink.isEmpty())
            return;
        qrPlace = qrWindow->geometry();
        qrCard = true;
        QScreen *screen = chosenCardScreen();
        qrCardScreen = screen;
        // The small window's fixed size would hold the full screen back; the layout rests while
        // placeCard() places the parts.
        column->setSizeConstraint(QLayout::SetNoConstraint);
        column->setEnabled(false);
        qrWindow->setMinimumSize(0, 0);
        qrWindow->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        qrFullScreen->hide();
        qrLink->hide();
        qrScreenRow->hide();
        // Without a window manager nobody acts on the full-screen state: the card takes its
        // screen's geometry itself, before and after.
        qrWindow->setGeometry(screen->geometry());
        if (QWindow *handle = qrWindow->windowHandle())
            handle->setScreen(screen);
        qrWindow->showFullScreen();
        qrWindow->setGeometry(screen->geometry());
        // Escape and F11 reach the card wherever the pointer is.
        qrWindow->activateWindow();
        qrWifiFor.clear();
        qrShown.clear();
        updateQrCode();
    }
    tellKeepAwake();
}

void VelkoraController::tellKeepAwake()
{
    // Only a card on screen keeps the screen from blanking: one hidden by the window manager does
    // not.
    if (keepAwake)
        keepAwake->tell(running, qrCard && qrWindow && qrWindow->isVisible());
}

void VelkoraController::updateQrCode()
{
    if (!qrWindow || qrWindow->isHidden())
        return;
    if (!running) {
        if (qrCard)
            toggleQrFullScreen();
        qrWindow->close();
        return;
    }
    const SharePresentation share = sharePresentationNow();
    // The card leaves with its link: the window says why there is none.
    if (qrCard && share.qrLink.isEmpty()) {
        toggleQrFullScreen();
        return;
    }
    const bool card = qrCard;
    const QString name = serverConnection().productionName.value_or(QString());
    qrWindow->setWindowTitle(name.isEmpty() ? L(QStringLiteral("QR-code van de deelnemerslink"))
                                            : name);
    qrTitle->setText(name);
    qrTitle->setVisible(card && !name.isEmpty());
    // A picture has no text of its own to be read out.
    qrCodeView->setAccessibleName(L(QStringLiteral("QR-code van de deelnemerslink")));
    qrAction->setText(L(QStringLiteral("Scan de code om mee te doen")));
    qrFullScreen->setText(L(QStringLiteral("Volledig scherm")));
    qrFullScreen->setHidden(card);
    qrFullScreen->setEnabled(!share.qrLink.isEmpty());
    qrFullScreen->setToolTip(share.qrLink.isEmpty() ? share.qrToolTip : QString());
    qrScreenLabel->setText(L(QStringLiteral("Toon op:")));
    if (!card)
        fillScreenPicker();

    // Without a link a phone can open, the window says why: in the link field's own words, or
    // that this machine's own link opens nothing on a phone.
    const QString &text = share.qrLink;
    if (text.isEmpty()) {
        qrCodeView->clear();
        qrCodeView->hide();
        qrLink->setText(QString());
        qrLink->hide();
        qrNote->setText(share.qrNote);
        qrNote->show();
        qrShown.clear();
        qrWindow->layout()->activate();
        return;
    }
    if (card) {
        askQrWifi(shareEndpoints.value(share.chosen).name);
        placeCard();
        return;
    }
    // Polls come every two seconds; the code is drawn again only when its link changed.
    if (text != qrShown) {
        qrShown = text;
        qrShownOn = QSize();
        const std::optional<QrCode> code = qrCode(text.toUtf8());
        const int modules = code ? code->size + 2 * qrQuietZone : 0;
        const int scale = std::max(2, (minimumCodeSide + modules - 1) / std::max(1, modules));
        int width = minimumCodeSide;
        qrNote->setFixedWidth(minimumCodeSide);
        if (code) {
            const QImage image = codeImage(*code, scale);
            qrCodeView->setPixmap(QPixmap::fromImage(image));
            qrCodeView->setFixedSize(image.size());
            width = image.width();
        } else {
            qrCodeView->clear();
        }
        qrCodeView->setHidden(!code);
        qrNote->setHidden(bool(code));
        qrLink->setFixedWidth(width);
        qrLink->setText(text);
        qrLink->show();
    }
    // The window takes its new size now, not at the next pass of the event loop.
    qrWindow->layout()->activate();
    qrNote->setText(L(QStringLiteral("Deze link is te lang voor een QR-code.")));
}

void VelkoraController::placeCard()
{
    if (!qrWindow || !qrCard)
        return;
    const QString text = sharePresentationNow().qrLink;
    if (text.isEmpty())
        return;
    // With the own Wi-Fi on, the card shows two steps: the panel places the first, joining the
    // Wi-Fi, and the link takes the second place.
    const ParticipantPanel::CardLines panelLines = participantPanel->cardLines();
    const bool twoSteps = !panelLines.wifiCode.isEmpty();
    QRect area(QPoint(0, 0), qrWindow->size());
    if (twoSteps) {
        const TwoStepCard steps = twoStepCard(area.size());
        area = steps.link;
        participantPanel->placeCardStep(qrWindow, steps.wifi, steps.note);
    } else {
        participantPanel->placeCardStep(nullptr, {}, {});
    }
    const QSize room = area.size();
    const QPoint offset = area.topLeft();
    const std::optional<QrCode> code = qrCode(text.toUtf8());
    const QString address = typedAddress(text);

    // What each line says; the Wi-Fi line keeps its room while NetworkManager is asked, and has
    // none once it said there is no Wi-Fi name.
    QString texts[cardLineCount];
    texts[int(CardLine::Title)] = qrTitle->text();
    const QString action = twoSteps ? panelLines.joinStep : qrAction->text();
    texts[int(CardLine::Action)] =
        code ? action : L(QStringLiteral("Deze link is te lang voor een QR-code."));
    texts[int(CardLine::Address)] = address;
    // The own Wi-Fi is the Wi-Fi to join: the venue's is not named beside it.
    texts[int(CardLine::Wifi)] = twoSteps                    ? QString()
                                 : !qrWifi->text().isEmpty() ? qrWifi->text()
                                 : qrWifiPending
                                     ? L(QStringLiteral("Wifi:")) + QStringLiteral(" Wifi-netwerk")
                                     : QString();
    qrCount->setText(panelLines.count);
    texts[int(CardLine::Count)] = qrCount->text();
    CardInput input;
    input.window = room;
    input.modules = code ? code->size + 2 * qrQuietZone : 0;
    input.lineHeight = 1.0;
    for (int i = 0; i < cardLineCount; ++i) {
        const QFontMetrics metrics(cardFont(CardLine(i), cardReferenceSize));
        input.lineHeight = std::max(input.lineHeight, double(metrics.height()) / cardReferenceSize);
        if (!texts[i].isEmpty())
            input.widths[i] = std::max(1, metrics.horizontalAdvance(texts[i]));
    }
    CardLayout layout = joinCardLayout(input);
    // The count is the least of the lines: it and the Wi-Fi line take smaller type, and then it
    // goes, rather than take the code below 60 % of the shorter side.
    const auto codeTooSmall = [&] {
        return input.widths[int(CardLine::Count)] > 0 && input.modules > 0 &&
               layout.code.width() < 0.6 * std::min(room.width(), room.height());
    };
    if (codeTooSmall()) {
        input.secondaryShare = 0.6;
        layout = joinCardLayout(input);
    }
    if (codeTooSmall()) {
        input.secondaryShare = 1.0;
        input.widths[int(CardLine::Count)] = 0;
        layout = joinCardLayout(input);
    }

    QLabel *labels[cardLineCount] = {qrTitle, qrAction, qrAddress, qrWifi, qrCount};
    qrAddress->setText(address);
    for (int i = 0; i < cardLineCount; ++i) {
        QLabel *label = labels[i];
        if (!label)
            continue;
        const QRect &rect = layout.lines[i];
        if (rect.isEmpty()) {
            label->hide();
            continue;
        }
        label->setFont(cardFont(CardLine(i), layout.fontSizes[i]));
        place(label, rect.translated(offset));
        if (label == qrAction)
            label->setText(texts[i]);
        label->setVisible((label != qrWifi && label != qrCount) || !label->text().isEmpty());
        if (label == qrWifi && twoSteps)
            label->hide();
    }
    qrNote->hide();
    if (code) {
        // Drawn again only when its link or its room changed.
        if (text != qrShown || room != qrShownOn) {
            qrShown = text;
            qrShownOn = room;
            qrCodeView->setPixmap(QPixmap::fromImage(codeImage(*code, layout.scale)));
        }
        place(qrCodeView, layout.code.translated(offset));
        qrCodeView->show();
    } else {
        qrCodeView->clear();
        qrCodeView->hide();
        qrShown = text;
    }
}

void VelkoraController::askQrWifi(const QString &interfaceName)
{
    if (interfaceName.isEmpty() || interfaceName == qrWifiFor)
        return;
    qrWifiFor = interfaceName;
    qrWifi->clear();
    qrWifi->hide();
    const quint64 question = ++qrWifiAsked;
    qrWifiPending = true;
    WifiNetworkName::ask(
        this, interfaceName, networkManagerBus,
        [this, question](std::optional<QByteArray> ssid) {
            // A later question, or the card is gone: this answer is stale.
            if (question != qrWifiAsked || !qrWindow || !qrCard)
                return;
            const std::optional<QString> shown = ssid ? ssidText(*ssid) : std::nullopt;
            qrWifi->setText(shown ? L(QStringLiteral("Wifi:")) + QLatin1Char(' ') + *shown
                                  : QString());
            qrWifi->setVisible(bool(shown));
            qrWifiPending = false;
            placeCard();
            ++qrWifiAnswers;
        },
        wifiAnswerLimit);
}
