// The join card's layout for windows from a small window to a 4K projector: every line and the
// code inside the window, apart, in their order, the code in whole pixels a module, and the
// type as large as its room allows.
#include "core/network/JoinCard.h"

#include <gtest/gtest.h>

#include <string>

using namespace velkora;

namespace {

constexpr CardLine everyLine[] = {CardLine::Title, CardLine::Action, CardLine::Address,
                                  CardLine::Wifi, CardLine::Count};

// Text widths at the reference size as the card's fonts give them: a production name, the call
// to action, a short address, a Wi-Fi line and a count line.
CardInput input(QSize window, int modules, int addressWidth = 1020, bool count = true)
{
    CardInput in;
    in.window = window;
    in.modules = modules;
    in.widths[int(CardLine::Title)] = 760;
    in.widths[int(CardLine::Action)] = 1480;
    in.widths[int(CardLine::Address)] = addressWidth;
    in.widths[int(CardLine::Wifi)] = 820;
    in.widths[int(CardLine::Count)] = count ? 700 : 0;
    in.lineHeight = 1.17;
    return in;
}

TEST(JoinCardLayout, EverySizeHoldsEveryPartApartAndWhole)
{
    struct Case
    {
        const char *what;
        QSize window;
        int modules;
        int addressWidth;
        // The lines the window has room for; the others are dropped for the code.
        QList<CardLine> lines;
        int minimumAddressType;
        // The code's least share of the window's shorter side.
        double codeShare;
    };
    const QList<CardLine> all(std::begin(everyLine), std::end(everyLine));
    const Case cases[] = {
        {"a small window", {320, 240}, 33, 1020, all, 15, 0.5},
        {"the same with a long link", {320, 240}, 57, 2460, all, 10, 0.45},
        {"a thumbnail with a long link",
         {160, 100},
         57,
         2460,
         {CardLine::Title, CardLine::Action, CardLine::Address, CardLine::Wifi},
         6,
         0.55},
        {"a laptop", {1366, 768}, 33, 1020, all, 55, 0.55},
        {"a laptop, a long link", {1366, 768}, 57, 2460, all, 45, 0.5},
        {"a full HD projector", {1920, 1080}, 33, 1020, all, 80, 0.55},
        {"a 4K projector", {3840, 2160}, 33, 1020, all, 160, 0.55},
        {"a portrait screen", {768, 1366}, 33, 1020, all, 55, 0.9},
        {"a wide strip", {2000, 300}, 33, 1020, all, 20, 0.5},
        {"a tall strip", {300, 2000}, 41, 1500, all, 18, 0.8},
        {"a square window", {600, 600}, 37, 1020, all, 45, 0.55},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const CardInput in = input(c.window, c.modules, c.addressWidth);
        const CardLayout layout = joinCardLayout(in);
        const QRect window(QPoint(), c.window);
        EXPECT_TRUE(layout.fits);

        // The code: whole pixels a module, quiet zone included, inside the window, large.
        ASSERT_GE(layout.scale, 1);
        EXPECT_EQ(layout.code.width(), layout.scale * c.modules);
        EXPECT_EQ(layout.code.height(), layout.code.width());
        EXPECT_TRUE(window.contains(layout.code));
        EXPECT_GE(layout.code.width(), c.codeShare * std::min(c.window.width(), c.window.height()))
            << layout.code.width();

        // The lines: the expected ones, top to bottom around the code, each text as wide as fits.
        QList<QRect> placed;
        for (CardLine line : everyLine) {
            const QRect &rect = layout.line(line);
            const int size = layout.fontSize(line);
            if (!c.lines.contains(line)) {
                EXPECT_TRUE(rect.isEmpty()) << int(line);
                continue;
            }
            ASSERT_FALSE(rect.isEmpty()) << int(line);
            EXPECT_TRUE(window.contains(rect)) << int(line);
            EXPECT_GE(rect.height(), size * in.lineHeight) << int(line);
            EXPECT_LE(double(in.widths[int(line)]) * size / cardReferenceSize, rect.width())
                << int(line);
            EXPECT_GE(size, 6) << int(line);
            placed << rect;
        }
        for (qsizetype i = 1; i < placed.size(); ++i)
            EXPECT_LE(placed[i - 1].bottom(), placed[i].top()) << i;
        EXPECT_LE(layout.line(CardLine::Action).bottom(), layout.code.top());
        EXPECT_GE(layout.line(CardLine::Address).top(), layout.code.bottom());
        EXPECT_GE(layout.fontSize(CardLine::Address), c.minimumAddressType);
        // The address is the largest of the small lines, unless it is as wide as the window.
        const int address = layout.fontSize(CardLine::Address);
        if (double(c.addressWidth) * (address + 1) / cardReferenceSize <=
            layout.line(CardLine::Address).width()) {
            EXPECT_GE(address, layout.fontSize(CardLine::Wifi));
        }
    }
}

TEST(JoinCardLayout, TheCodeTakesTheRoomOfTheLinesThatAreNotThere)
{
    const CardLayout withCount = joinCardLayout(input({1366, 768}, 33));
    const CardLayout without = joinCardLayout(input({1366, 768}, 33, 1020, false));
    EXPECT_TRUE(without.line(CardLine::Count).isEmpty());
    EXPECT_GE(without.code.width(), withCount.code.width());
    EXPECT_GE(without.code.width(), 0.6 * 768);
    // The column stands in the middle of the window.
    const int above = without.line(CardLine::Title).top();
    const int below = 768 - 1 - without.line(CardLine::Wifi).bottom();
    EXPECT_LE(std::abs(above - below), 2);
}

// On a full HD projector with every line, the count and the Wi-Fi in smaller type leave the code
// more room than in their own, and it keeps 60 % of the shorter side.
TEST(JoinCardLayout, SmallerSecondaryLinesLeaveTheCodeMoreRoom)
{
    CardInput in = input({1920, 1080}, 37);
    const CardLayout own = joinCardLayout(in);
    in.secondaryShare = 0.6;
    const CardLayout smaller = joinCardLayout(in);
    EXPECT_FALSE(smaller.line(CardLine::Count).isEmpty());
    EXPECT_FALSE(smaller.line(CardLine::Wifi).isEmpty());
    EXPECT_LT(smaller.fontSize(CardLine::Count), own.fontSize(CardLine::Count));
    EXPECT_EQ(smaller.fontSize(CardLine::Address), own.fontSize(CardLine::Address));
    EXPECT_GE(smaller.code.width(), own.code.width());
    EXPECT_GE(smaller.code.width(), 0.6 * 1080);
    EXPECT_GE(smaller.fontSize(CardLine::Count), 6);
}

TEST(JoinCardLayout, AWindowTooSmallForTheCodeSaysSo)
{
    const CardLayout layout = joinCardLayout(input({60, 40}, 33));
    EXPECT_FALSE(layout.fits);
    const QRect window(0, 0, 60, 40);
    EXPECT_TRUE(window.contains(layout.code));
    for (CardLine line : everyLine)
        EXPECT_TRUE(layout.line(line).isEmpty() || window.contains(layout.line(line)));
}

TEST(JoinCardText, TheAddressIsWhatAPersonTypes)
{
    struct Case
    {
        QString link;
        QString typed;
    };
    const Case cases[] = {
        {"http://192.168.1.23:3210/", "192.168.1.23:3210"},
        {"http://192.168.1.23:3210", "192.168.1.23:3210"},
        {"http://192.168.1.23:3210/join", "192.168.1.23:3210/join"},
        {"http://192.168.1.23:3210/join/", "192.168.1.23:3210/join/"},
        {"http://[fe80::1]:3210/", "[fe80::1]:3210"},
        {"http://zaal.local:3210/?code=7", "zaal.local:3210/?code=7"},
        {"HTTP://10.0.0.5:3210/", "10.0.0.5:3210"},
        {"https://quiz.example.org/", "https://quiz.example.org/"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(typedAddress(c.link), c.typed) << qPrintable(c.link);
}

TEST(JoinCardScreen, TheCardGoesToTheRememberedScreenOrTheOneWithoutTheStatusWindow)
{
    struct Case
    {
        const char *what;
        QStringList names;
        QString statusScreen;
        QString remembered;
        qsizetype chosen;
    };
    const Case cases[] = {
        {"one screen", {"eDP-1"}, "eDP-1", "", 0},
        {"a projector beside the laptop", {"eDP-1", "HDMI-1"}, "eDP-1", "", 1},
        {"the status window on the second", {"eDP-1", "HDMI-1"}, "HDMI-1", "", 0},
        {"the remembered one", {"eDP-1", "HDMI-1", "DP-2"}, "eDP-1", "DP-2", 2},
        {"the remembered one, even with the status window",
         {"eDP-1", "HDMI-1"},
         "eDP-1",
         "eDP-1",
         0},
        {"the remembered one is gone", {"eDP-1", "HDMI-1"}, "eDP-1", "DP-2", 1},
        {"the status window nowhere", {"eDP-1", "HDMI-1"}, "", "", 0},
        {"no screens", {}, "", "", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cardScreen(c.names, c.statusScreen, c.remembered), c.chosen) << c.what;
}

} // namespace
