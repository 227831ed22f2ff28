/*
 * Computes sizes, positions and strings for showing a QR code full screen; nothing is drawn or
 * remembered here. A caller passes in window sizes, screen names and measured text widths, and
 * gets back rectangles, pixel sizes, an index or text. The main layout first settles the type
 * sizes and which lines stay, because the code gets only what the text leaves. After that it hands
 * out positions from top to bottom. The two-step card is a separate split of the window that
 * shares no state with the main layout.
 */
#include "JoinCard.h"
#include "core/ShownText.h"

#include <QUrl>

#include <algorithm>
#include <cmath>

namespace velkora {

std::optional<QString> ssidText(const QByteArray &ssid)
{
    // The limit counts bytes before decoding, so 20 characters of two bytes each (40 bytes) are
    // refused.
    if (ssid.isEmpty() || ssid.size() > maximumSsidSize)
        return std::nullopt;
    return visibleText(QString::fromUtf8(ssid));
}

int codeScale(int modules, int side)
{
    // Returning here also keeps the division below from dividing by zero. It rounds down: 33
    // modules in 500 pixels give 15, with 5 pixels over.
    if (modules <= 0)
        return 1;
    return std::max(1, side / modules);
}

QString typedAddress(const QString &link)
{
    QString address = link;
    if (address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
        address.remove(0, 7);
    else
        return link;
    const qsizetype slash = address.indexOf(u'/');
    if (slash >= 0 && slash == address.size() - 1)
        address.chop(1);
    return address;
}

qsizetype cardScreen(const QStringList &names, const QString &statusScreen,
                     const QString &remembered)
{
    if (names.isEmpty())
        return -1;
    // A remembered screen wins even when it holds the status window; a name no longer listed falls
    // through to the search.
    if (!remembered.isEmpty() && names.contains(remembered))
        return names.indexOf(remembered);
    for (qsizetype i = 0; i < names.size(); ++i)
        if (names[i] != statusScreen)
            return i;
    return 0;
}

namespace {

// Each line's share of the shorter side, in CardLine order: the address is the largest, for
// those at the back who type it.
constexpr double preferredShare[cardLineCount] = {1.0 / 28, 1.0 / 16, 1.0 / 13, 1.0 / 30, 1.0 / 30};
// Below this type is not made smaller to make room for the code.
constexpr int smallestType = 7;
// The lines that go when the code has no room, first to last.
constexpr CardLine droppable[] = {CardLine::Count, CardLine::Wifi, CardLine::Title};

struct Column
{
    int sizes[cardLineCount] = {};
    int heights[cardLineCount] = {};
    int textHeight = 0; // the lines and the gaps between them and the code
};

} // namespace

CardLayout joinCardLayout(const CardInput &input)
{
    CardLayout layout;
    // A default QSize is -1 by -1, hence the clamps. At 1920 by 1080 the side is 1080, the margin
    // 27, the spacing 16 and the inner area 1866 by 1026.
    const int width = std::max(0, input.window.width());
    const int height = std::max(0, input.window.height());
    const int side = std::min(width, height);
    const int margin = std::max(2, side / 40);
    const int spacing = std::max(1, side / 64);
    const int innerWidth = std::max(0, width - 2 * margin);
    const int innerHeight = std::max(0, height - 2 * margin);
    const double lineHeight = std::max(1.0, input.lineHeight);

    bool shown[cardLineCount];
    for (int i = 0; i < cardLineCount; ++i)
        shown[i] = input.widths[i] > 0;

    // The column at `factor` times the preferred sizes: each line no wider than the window.
    const auto column = [&](double factor) {
        // `shown` is read by reference, so a line dropped later is missing from the next column.
        // On a side of 1080 the address starts at int(1080 / 13) = 83 pixels and is 104 high at a
        // line height of 1.25.
        Column c;
        int blocks = input.modules > 0 ? 1 : 0;
        for (int i = 0; i < cardLineCount; ++i) {
            if (!shown[i])
                continue;
            const bool secondary = i == int(CardLine::Wifi) || i == int(CardLine::Count);
            const double share = preferredShare[i] * (secondary ? input.secondaryShare : 1.0);
            int size = std::max(smallestType, int(side * share * factor));
            // Rounding in the font can make a text a little wider than proportion says.
            const int widest =
                int(std::floor(0.97 * innerWidth * cardReferenceSize / input.widths[i]));
            // The width limit is applied after smallestType and wins over it, so a very long line
            // can go below 7 pixels, but not below 1.
            size = std::max(1, std::min(size, widest));
            c.sizes[i] = size;
            c.heights[i] = int(std::ceil(size * lineHeight));
            c.textHeight += c.heights[i];
            ++blocks;
        }
        c.textHeight += spacing * std::max(0, blocks - 1);
        return c;
    };
    const auto codeRoom = [&](const Column &c) {
        // Negative when the text alone is taller than the window. Callers compare it with the
        // module count, as a code needs at least one pixel per module.
        return std::min(innerWidth, innerHeight - c.textHeight);
    };

    // The largest type that leaves the code its room, or the smallest there is.
    const auto shrunk = [&] {
        Column c = column(1.0);
        for (double factor = 0.85; codeRoom(c) < input.modules; factor *= 0.85) {
            const Column smaller = column(factor);
            // A step that makes the column no shorter ends the loop, which would otherwise run
            // forever in a window too small for its text.
            if (smaller.textHeight >= c.textHeight)
                break;
            c = smaller;
        }
        return c;
    };
    Column chosen = shrunk();
    for (CardLine line : droppable) {
        if (codeRoom(chosen) >= input.modules)
            break;
        shown[int(line)] = false;
        // Sizing starts again from the full preferred sizes, so the remaining lines can grow back
        // into the room of the dropped one.
        chosen = shrunk();
    }
    layout.fits = codeRoom(chosen) >= std::max(0, input.modules);

    const int room = std::max(0, codeRoom(chosen));
    layout.scale = input.modules > 0 ? std::max(1, room / input.modules) : 0;
    // With 33 modules and 500 pixels of room the scale is 15 and the square 495. When the room is
    // under one pixel per module, the square is cut to the room.
    const int codeSide = input.modules > 0 ? std::min(room, layout.scale * input.modules) : 0;
    const int content = chosen.textHeight + codeSide;
    int y = margin + std::max(0, (innerHeight - content) / 2);
    const auto place = [&](CardLine line) {
        const int i = int(line);
        // A line that is not shown keeps its empty rectangle and does not move `y`, so no gap is
        // left for it.
        if (!shown[i])
            return;
        layout.lines[i] = QRect(margin, y, innerWidth, chosen.heights[i]);
        layout.fontSizes[i] = chosen.sizes[i];
        y += chosen.heights[i] + spacing;
    };
    place(CardLine::Title);
    place(CardLine::Action);
    if (input.modules > 0) {
        layout.code = QRect(margin + (innerWidth - codeSide) / 2, y, codeSide, codeSide);
        y += codeSide + spacing;
    }
    place(CardLine::Address);
    place(CardLine::Wifi);
    place(CardLine::Count);
    return layout;
}

TwoStepCard twoStepCard(const QSize &window)
{
    const int width = std::max(0, window.width());
    const int height = std::max(0, window.height());
    const int noteHeight = height / 12;
    const int gap = std::min(width, height) / 24;
    const int stepsHeight = std::max(0, height - noteHeight);
    TwoStepCard card;
    if (width >= height) {
        const int half = std::max(0, (width - gap) / 2);
        card.wifi = QRect(0, 0, half, stepsHeight);
        // Measured from the far edge, so both halves stay equal and an odd pixel goes to the gap:
        // at 1920 by 1080 each is 937 wide, the link starts at 983 and the gap is 46.
        card.link = QRect(width - half, 0, half, stepsHeight);
    } else {
        const int half = std::max(0, (stepsHeight - gap) / 2);
        card.wifi = QRect(0, 0, width, half);
        card.link = QRect(0, stepsHeight - half, width, half);
    }
    card.note = QRect(0, stepsHeight, width, noteHeight);
    return card;
}

} // namespace velkora
