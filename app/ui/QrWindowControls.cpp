// VelkoraController: the window with the QR code of the participant link.
#include "VelkoraController.h"
#include "network/QrCode.h"
#include "ui/LinkLabel.h"
#include "ui/Look.h"

#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

// A phone reads a code of this size, quiet zone included, from about a metre.
constexpr int minimumCodeSide = 256;

// Black modules on white, whatever the theme: readers expect dark on light.
QImage codeImage(const QrCode &code)
{
    const int modules = code.size + 2 * qrQuietZone;
    const int scale = std::max(2, (minimumCodeSide + modules - 1) / modules);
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

} // namespace

void VelkoraController::showQrCode()
{
    if (!running)
        return;
    const bool first = !qrWindow;
    if (first) {
        qrWindow = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint |
                                            Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
        qrWindow->setAttribute(Qt::WA_DeleteOnClose, false);
        Look::applyDarkLook(qrWindow);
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
        auto *column = new QVBoxLayout(qrWindow);
        column->setContentsMargins(20, 20, 20, 20);
        column->setSpacing(12);
        column->addWidget(qrCodeView, 0, Qt::AlignHCenter);
        column->addWidget(qrNote, 0, Qt::AlignHCenter);
        column->addWidget(qrLink, 0, Qt::AlignHCenter);
        column->setSizeConstraint(QLayout::SetFixedSize);
        auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), qrWindow);
        connect(escape, &QShortcut::activated, qrWindow, &QWidget::close);
    }
    qrWindow->show();
    updateQrCode();
    // The first time it opens over the status window, where the user is looking.
    if (first && window)
        qrWindow->move(window->geometry().center() - qrWindow->rect().center());
    qrWindow->raise();
    qrWindow->activateWindow();
}

void VelkoraController::updateQrCode()
{
    if (!qrWindow || qrWindow->isHidden())
        return;
    if (!running) {
        qrWindow->close();
        return;
    }
    const QString name = productionName ? productionName->text() : QString();
    qrWindow->setWindowTitle(name.isEmpty() ? L(QStringLiteral("QR-code van de deelnemerslink"))
                                            : name);

    // Without a participant link the window says why, in the link field's own words.
    const QString text = shareEndpoints.isEmpty() ? QString() : link->text();
    if (text.isEmpty()) {
        qrCodeView->clear();
        qrCodeView->hide();
        qrLink->setText(QString());
        qrLink->hide();
        qrNote->setText(link->text());
        qrNote->show();
        qrShown.clear();
        qrWindow->layout()->activate();
        return;
    }
    // Polls come every two seconds; the code is drawn again only when its link changed.
    if (text != qrShown) {
        qrShown = text;
        const std::optional<QrCode> code = qrCode(text.toUtf8());
        int width = minimumCodeSide;
        if (code) {
            const QImage image = codeImage(*code);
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
