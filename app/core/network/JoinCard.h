// The join card (the QR window in full screen), decided from plain values.
#pragma once

#include <QByteArray>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

namespace velkora {

// The longest SSID, in bytes.
constexpr int maximumSsidSize = 32;

// A Wi-Fi network's name as shown: the bytes as UTF-8 with invalid sequences replaced, made
// visible as visibleText() does. Nothing for an empty name or one longer than an SSID can be.
std::optional<QString> ssidText(const QByteArray &ssid);

// Pixels per module of a code `modules` wide (quiet zone included) in a square of `side`
// pixels: the largest whole number that fits, at least 1.
int codeScale(int modules, int side);

// The participant link as a person types it: without "http://" and without a lone trailing
// slash ("192.168.1.23:3210"); a path, a query or another scheme stay ("10.0.0.5:3210/join").
QString typedAddress(const QString &link);

// The screen that shows the card, as an index of `names` (the screens' names in the system's
// order): the remembered one while it is there; else the first that does not hold the status
// window, a projector beside the laptop; else the first. -1 without screens.
qsizetype cardScreen(const QStringList &names, const QString &statusScreen,
                     const QString &remembered);

// The card's text lines in their order from the top; the code stands between `Action` and
// `Address`.
enum class CardLine { Title, Action, Address, Wifi, Count };
constexpr int cardLineCount = 5;

// Type sizes are asked for and given in pixels. A line's width is measured at this size and
// taken to grow in proportion with the size.
constexpr int cardReferenceSize = 100;

struct CardInput
{
    // The card's own window, not its screen: the card is right at any size.
    QSize window;
    // The code's width in modules, quiet zone included; 0: no code.
    int modules = 0;
    // Each line's text width at cardReferenceSize pixels, in CardLine order; 0: no such line.
    // A line whose text is still to come (the Wi-Fi name) can be given a width to keep its room.
    int widths[cardLineCount] = {};
    // A line's height per pixel of type size, the tallest of the card's fonts.
    double lineHeight = 1.25;
    // The Wi-Fi and count lines' type as a share of their preferred size: smaller, they leave
    // the code more room.
    double secondaryShare = 1.0;
};

struct CardLayout
{
    // Each line's place and type size in CardLine order; an empty rectangle: not shown.
    QRect lines[cardLineCount];
    int fontSizes[cardLineCount] = {};
    // The code's square and its pixels per module.
    QRect code;
    int scale = 0;
    // False when even the smallest type and the dropped lines leave the code no room; the
    // places are then still inside the window and apart, but the code is cut.
    bool fits = true;

    const QRect &line(CardLine which) const { return lines[int(which)]; }
    int fontSize(CardLine which) const { return fontSizes[int(which)]; }
};

// The card laid out in its window: the lines centred in a column above and below the code, each
// as large as its share of the shorter side allows and no wider than the window; the code as
// large as what is left, in whole pixels a module. When the code would not fit, the type gets
// smaller first, then the count, the Wi-Fi and the title lines go, in that order.
CardLayout joinCardLayout(const CardInput &input);

// The card while the own Wi-Fi is on, in two steps: joining the Wi-Fi, then the link, side by
// side in a wide window and one above the other in a tall one, with a strip along the bottom for
// the note under them.
struct TwoStepCard
{
    QRect wifi;
    QRect link;
    QRect note;
};
TwoStepCard twoStepCard(const QSize &window);

} // namespace velkora
