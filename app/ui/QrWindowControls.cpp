// VelkoraController: the window with the QR code of the participant link, and the same window in
// full screen as the join card for a projector.
#include "VelkoraController.h"
#include "network/JoinCard.h"
#include "network/QrCode.h"
#include "platform/WifiNetworkName.h"
#include "ui/LinkLabel.h"
#include "ui/Look.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

#include <cmath>

using namespace velkora;

namespace {

// A phone reads a code of this size, quiet zone included, from about a metre.
constexpr int minimumCodeSide = 256;

// Black modules on white, whatever the theme: readers expect dark on light. `scale` pixels a
// module, so every module is a crisp square.
QImage codeImage(const QrCode &code, int scale)
{
    const int modules = code.size + 2 * qrQuietZone;
    QImage image(modules * scale, modules * scale, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < code.size; ++y)
        for (int x = 0; x < code.size; ++x)
            if (code.isDark(x, y))
                painter.fillRect((x + qrQuietZone) * scale, (y + qrQuietZone) * scale, scale, scale,
                                 Qt::black);
    return image;
}

// The join card's measures on a screen: type sizes follow the screen's shorter side.
struct CardMeasures
{
    int margin;
    int spacing;
    QFont title;
    QFont link;
    QFont wifi;
};

CardMeasures cardMeasures(const QSize &screen)
{
    const int side = std::min(screen.width(), screen.height());
    return {side / 32, side / 64, Look::font(std::max(14, side / 20), QFont::DemiBold),
            Look::font(std::max(12, side / 28), QFont::Normal, true),
            Look::font(std::max(12, side / 30))};
}

// Lines the link takes at `width` pixels in `font`: it wraps at any character, over at most
// the link label's lines.
int linkLines(const QString &text, const QFont &font, int width)
{
    const int advance = QFontMetrics(font).horizontalAdvance(text);
    const int lines = width > 0 ? int(std::ceil(double(advance) / width)) : 1;
    return std::clamp(lines, 1, LinkLabel::maximumLines);
}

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
        Look::applyDarkLook(qrWindow);
        qrTitle = Look::plainLabel(QString());
        qrTitle->setAlignment(Qt::AlignCenter);
        Look::setTextColour(qrTitle, Look::label);
        qrCodeView = new QLabel;
        qrCodeView->setAlignment(Qt::AlignCenter);
        qrNote = Look::plainLabel(QString());
        qrNote->setWordWrap(true);
        qrNote->setAlignment(Qt::AlignCenter);
        qrNote->setFont(Look::font(13));
        qrNote->setFixedWidth(minimumCodeSide);
        qrLink = new LinkLabel;
        Look::setTextColour(qrLink, Look::label);
        qrWifi = Look::plainLabel(QString());
        qrWifi->setAlignment(Qt::AlignCenter);
        Look::setTextColour(qrWifi, Look::secondary);
        qrFullScreen = new QPushButton;
        qrFullScreen->setAutoDefault(false);
        connect(qrFullScreen, &QPushButton::clicked, this, &VelkoraController::toggleQrFullScreen);
        auto *column = new QVBoxLayout(qrWindow);
        column->setContentsMargins(20, 20, 20, 20);
        column->setSpacing(12);
        // The stretches centre the card on the screen; the small window has no room to spare.
        column->addStretch();
        column->addWidget(qrTitle, 0, Qt::AlignHCenter);
        column->addWidget(qrCodeView, 0, Qt::AlignHCenter);
        column->addWidget(qrNote, 0, Qt::AlignHCenter);
        column->addWidget(qrLink, 0, Qt::AlignHCenter);
        column->addWidget(qrWifi, 0, Qt::AlignHCenter);
        column->addWidget(qrFullScreen, 0, Qt::AlignHCenter);
        column->addStretch();
        column->setSizeConstraint(QLayout::SetFixedSize);
        auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), qrWindow);
        connect(escape, &QShortcut::activated, this, [this] {
            if (qrWindow->isFullScreen())
                toggleQrFullScreen();
            else
                qrWindow->close();
        });
        auto *fullScreenKey = new QShortcut(QKeySequence(Qt::Key_F11), qrWindow);
        connect(fullScreenKey, &QShortcut::activated, this, &VelkoraController::toggleQrFullScreen);
    }
    qrWindow->show();
    updateQrCode();
    // The first time it opens over the status window, where the user is looking.
    if (first && window)
        qrWindow->move(window->geometry().center() - qrWindow->rect().center());
    qrWindow->raise();
    qrWindow->activateWindow();
}

void VelkoraController::toggleQrFullScreen()
{
    if (!qrWindow || qrWindow->isHidden())
        return;
    QLayout *column = qrWindow->layout();
    if (qrWindow->isFullScreen()) {
        qrWindow->showNormal();
        column->setSizeConstraint(QLayout::SetFixedSize);
    } else {
        // The small window's fixed size would hold the full screen back, and a minimum size
        // larger than the window before the screen's size arrives would end full screen.
        column->setSizeConstraint(QLayout::SetNoConstraint);
        qrWindow->setMinimumSize(0, 0);
        qrWindow->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        qrWindow->showFullScreen();
    }
    qrWifiFor.clear();
    updateQrCode();
}

void VelkoraController::updateQrCode()
{
    if (!qrWindow || qrWindow->isHidden())
        return;
    if (!running) {
        if (qrWindow->isFullScreen())
            toggleQrFullScreen();
        qrWindow->close();
        return;
    }
    const bool card = qrWindow->isFullScreen();
    const SharePresentation share = sharePresentationNow();
    const QString name = serverConnection().productionName.value_or(QString());
    qrWindow->setWindowTitle(name.isEmpty() ? L(QStringLiteral("QR-code van de deelnemerslink"))
                                            : name);
    qrTitle->setText(name);
    qrTitle->setVisible(card && !name.isEmpty());
    // A picture has no text of its own to be read out.
    qrCodeView->setAccessibleName(L(QStringLiteral("QR-code van de deelnemerslink")));
    qrFullScreen->setText(L(QStringLiteral("Volledig scherm")));
    qrFullScreen->setHidden(card);

    // Without a link a phone can open, the window says why: in the link field's own words, or
    // that this machine's own link opens nothing on a phone.
    const QString &text = share.qrLink;
    if (text.isEmpty()) {
        qrCodeView->clear();
        qrCodeView->hide();
        qrLink->setText(QString());
        qrLink->hide();
        qrWifi->hide();
        qrNote->setText(share.qrNote);
        qrNote->show();
        qrShown.clear();
        qrWindow->layout()->activate();
        return;
    }
    // Polls come every two seconds; the code is drawn again only when its link or its room
    // changed.
    const QSize screen = card ? qrWindow->screen()->geometry().size() : QSize();
    if (text != qrShown || screen != qrShownOn) {
        qrShown = text;
        qrShownOn = screen;
        const std::optional<QrCode> code = qrCode(text.toUtf8());
        const int modules = code ? code->size + 2 * qrQuietZone : 0;
        int width = minimumCodeSide;
        int scale = std::max(2, (minimumCodeSide + modules - 1) / std::max(1, modules));
        QLayout *column = qrWindow->layout();
        if (card) {
            // As large as the screen holds once the name, the link and the Wi-Fi line have their
            // room; the Wi-Fi line's room is kept even before NetworkManager answers.
            const CardMeasures measures = cardMeasures(screen);
            width = screen.width() - 2 * measures.margin;
            qrTitle->setFont(measures.title);
            qrLink->setFont(measures.link);
            qrWifi->setFont(measures.wifi);
            qrNote->setFixedWidth(width);
            const int titleHeight =
                name.isEmpty() ? 0 : QFontMetrics(measures.title).lineSpacing() + measures.spacing;
            const int linkHeight =
                linkLines(text, measures.link, width) * QFontMetrics(measures.link).lineSpacing() +
                4;
            const int wifiHeight = QFontMetrics(measures.wifi).lineSpacing();
            const int room = std::min(width, screen.height() - 2 * measures.margin - titleHeight -
                                                 linkHeight - wifiHeight - 2 * measures.spacing);
            scale = codeScale(modules, room);
            column->setContentsMargins(measures.margin, measures.margin, measures.margin,
                                       measures.margin);
            column->setSpacing(measures.spacing);
        } else {
            qrLink->setFont(Look::font(12, QFont::Normal, true));
            qrNote->setFixedWidth(minimumCodeSide);
            column->setContentsMargins(20, 20, 20, 20);
            column->setSpacing(12);
        }
        if (code) {
            const QImage image = codeImage(*code, scale);
            qrCodeView->setPixmap(QPixmap::fromImage(image));
            qrCodeView->setFixedSize(image.size());
            if (!card)
                width = image.width();
        } else {
            qrCodeView->clear();
        }
        qrCodeView->setHidden(!code);
        qrNote->setHidden(bool(code));
        // On the card a link of one line is as wide as its text, so that it stands centred.
        if (card)
            width = std::min(width, QFontMetrics(qrLink->font()).horizontalAdvance(text) +
                                        2 * qrLink->frameWidth() + 8);
        qrLink->setFixedWidth(width);
        qrLink->setText(text);
        qrLink->show();
    }
    if (card)
        askQrWifi(shareEndpoints.value(share.chosen).name);
    else
        qrWifi->hide();
    // The window takes its new size now, not at the next pass of the event loop.
    qrWindow->layout()->activate();
    qrNote->setText(L(QStringLiteral("Deze link is te lang voor een QR-code.")));
}

void VelkoraController::askQrWifi(const QString &interfaceName)
{
    if (interfaceName.isEmpty() || interfaceName == qrWifiFor)
        return;
    qrWifiFor = interfaceName;
    qrWifi->hide();
    const quint64 question = ++qrWifiAsked;
    WifiNetworkName::ask(
        this, interfaceName, networkManagerBus,
        [this, question](std::optional<QByteArray> ssid) {
            // A later question, or the card is gone: this answer is stale.
            if (question != qrWifiAsked || !qrWindow || !qrWindow->isFullScreen())
                return;
            const std::optional<QString> shown = ssid ? ssidText(*ssid) : std::nullopt;
            qrWifi->setText(shown ? L(QStringLiteral("Wifi:")) + QLatin1Char(' ') + *shown
                                  : QString());
            qrWifi->setVisible(bool(shown));
            ++qrWifiAnswers;
        },
        wifiAnswerLimit);
}
