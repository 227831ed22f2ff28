// What the participant link's line, its picker, the copy button and the QR button show, for every
// state the share can be in.
#include "core/ShownText.h"
#include "core/ui/SharePresentation.h"

#include <gtest/gtest.h>

#include <string>

using namespace velkora;

namespace {

// Marks every text it translates, so a case shows what went through the table and what did not.
QString marked(const QString &text)
{
    return QStringLiteral("‹") + text + QStringLiteral("›");
}

const QList<ShareEndpoint> offered{
    {"en0", "192.168.1.20", "http://192.168.1.20:3210/join"},
    {"en7", "10.0.0.5", "http://10.0.0.5:3210/join"},
    {"lo0", "localhost", "http://localhost:3210/join"},
};

const QString startFirst = marked("Start de server om een deelnemerslink te delen.");
const QString noAddress = marked("Geen lokaal netwerkadres beschikbaar.");
const QString phonesCannot =
    marked("Telefoons kunnen een link naar deze computer niet openen; kies een netwerk.");

struct ShareCase
{
    const char *name;
    bool running;
    bool busy;
    bool linkTemplate;
    QList<ShareEndpoint> endpoints;
    qsizetype chosen;
    velkora::SharePresentation expected;
};

velkora::SharePresentation noLink(const QString &line, bool copy)
{
    velkora::SharePresentation shown;
    shown.link = line;
    shown.copy = copy;
    shown.qrCode = copy;
    shown.qrNote = line;
    return shown;
}

velkora::SharePresentation link(qsizetype chosen, bool idle)
{
    velkora::SharePresentation shown;
    shown.link = offered[chosen].url;
    shown.picker = true;
    shown.chosen = chosen;
    shown.copy = idle;
    shown.qrCode = idle;
    shown.qrLink = offered[chosen].url;
    return shown;
}

velkora::SharePresentation thisMachine(bool idle)
{
    velkora::SharePresentation shown;
    shown.link = offered[2].url;
    shown.picker = true;
    shown.chosen = 2;
    shown.copy = idle;
    shown.qrToolTip = phonesCannot;
    shown.qrNote = phonesCannot;
    return shown;
}

const ShareCase shareCases[] = {
    // Stopped: links a stopped server left behind are not offered.
    {"stopped", false, false, false, {}, -1, noLink(startFirst, false)},
    {"stoppedWithLeftovers", false, false, true, offered, 0, noLink(startFirst, false)},
    {"stoppedBusy", false, true, false, {}, -1, noLink(startFirst, false)},
    // Running without a link template: the line asks for a start, copy and the QR code follow
    // the state.
    {"runningWithoutTemplate", true, false, false, offered, 0, noLink(startFirst, true)},
    {"busyWithoutTemplate", true, true, false, {}, -1, noLink(startFirst, false)},
    // No network carries the address the server listens on.
    {"noAddress", true, false, true, {}, -1, noLink(noAddress, false)},
    {"first", true, false, true, offered, 0, link(0, true)},
    {"second", true, false, true, offered, 1, link(1, true)},
    {"secondWhileBusy", true, true, true, offered, 1, link(1, false)},
    // A choice that is no longer on offer falls back to the first.
    {"chosenGone", true, false, true, offered, 7, link(0, true)},
    {"noneChosen", true, false, true, offered, -1, link(0, true)},
    // This machine's own link can be copied, never shown as a code: the button says why.
    {"thisMachine", true, false, true, offered, 2, thisMachine(true)},
    {"thisMachineWhileBusy", true, true, true, offered, 2, thisMachine(false)},
};

class ShareCases : public testing::TestWithParam<ShareCase>
{
};

TEST_P(ShareCases, LinePickerCopyAndQrCode)
{
    const ShareCase &c = GetParam();
    const velkora::SharePresentation shown = velkora::sharePresentation(
        c.running, c.busy, c.linkTemplate, c.endpoints, c.chosen, marked);
    EXPECT_EQ(shown.link, c.expected.link);
    EXPECT_EQ(shown.picker, c.expected.picker);
    EXPECT_EQ(shown.chosen, c.expected.chosen);
    EXPECT_EQ(shown.copy, c.expected.copy);
    EXPECT_EQ(shown.qrCode, c.expected.qrCode);
    EXPECT_EQ(shown.qrToolTip, c.expected.qrToolTip);
    EXPECT_EQ(shown.qrLink, c.expected.qrLink);
    EXPECT_EQ(shown.qrNote, c.expected.qrNote);
    // The QR button never offers what copy does not, and a code is drawn only for a link a phone
    // can open.
    EXPECT_TRUE(!shown.qrCode || shown.copy);
    EXPECT_TRUE(shown.qrLink.isEmpty() || shown.qrLink == shown.link);
}

INSTANTIATE_TEST_SUITE_P(SharePresentation, ShareCases, testing::ValuesIn(shareCases),
                         [](const testing::TestParamInfo<ShareCase> &c) {
                             return std::string(c.param.name);
                         });

TEST(SharePresentation, EachLinkIsTitledByItsInterfaceAndThisMachineInWords)
{
    EXPECT_EQ(
        velkora::shareTitles(offered, marked),
        (QStringList{"en0 · 192.168.1.20", "en7 · 10.0.0.5", marked("Alleen deze computer")}));
    EXPECT_TRUE(velkora::shareTitles({}, marked).isEmpty());
    // An override in the name would turn the address after it around ("x1.0.99.01").
    EXPECT_EQ(velkora::shareTitles({{"x\u202e", "10.99.0.1", "http://10.99.0.1:3210/"}}, marked),
              QStringList{"x\ufffd · 10.99.0.1"});
}

TEST(ShownText, WhatWouldBeInvisibleOrMoveTheTextIsMadeVisibleOrReplaced)
{
    struct Case
    {
        const char *what;
        QString text;
        QString shown;
    };
    const Case cases[] = {
        {"a plain name", "wlp2s0", "wlp2s0"},
        {"letters of any script", "Café-Zaal", "Café-Zaal"},
        {"control characters made visible", QString::fromUtf8("a\tb\x1b\x7f"),
         "a\u2409b\u241b\u2421"},
        {"a NUL made visible", QString(QChar(0)) + "x", "\u2400x"},
        {"a C1 control", "a\u0085b", "a\ufffdb"},
        {"direction marks", "a\u200eb\u200fc\u061c", "a\ufffdb\ufffdc\ufffd"},
        {"embeddings and overrides", "\u202a\u202b\u202c\u202d\u202e", QString(5, QChar(0xfffd))},
        {"isolates", "\u2066\u2067\u2068\u2069", QString(4, QChar(0xfffd))},
        {"invisible format characters", "a\u200bb\ufeffc\u2060d\u00ade",
         "a\ufffdb\ufffdc\ufffdd\ufffde"},
        {"a tag character, beyond the first plane", QString::fromUcs4(U"a\U000E0041b"), "a\ufffdb"},
        {"line and paragraph separators", "a\u2028b\u2029c", "a\ufffdb\ufffdc"},
        {"a lone surrogate", QString(QChar(0xd800)) + "x", "\ufffdx"},
        {"the joiners of emoji stay", "\U0001F469\u200d\U0001F4BB", "\U0001F469\u200d\U0001F4BB"},
        {"empty", "", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(visibleText(c.text), c.shown) << c.what;
}

} // namespace
