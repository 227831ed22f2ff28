/*
 * Prepares a network name and a pixel scale for display. Unwanted characters in the name are
 * replaced one for one, so none disappears silently.
 */
#include "JoinCard.h"

#include <algorithm>

namespace velkora {

namespace {

// Marks and overrides that reorder the text around them.
bool changesDirection(char16_t u)
{
    return u == 0x061c || u == 0x200e || u == 0x200f || (u >= 0x202a && u <= 0x202e) ||
           (u >= 0x2066 && u <= 0x2069);
}

} // namespace

std::optional<QString> ssidText(const QByteArray &ssid)
{
    // The limit counts raw bytes, before decoding: a name with accents reaches it in fewer
    // characters.
    if (ssid.isEmpty() || ssid.size() > maximumSsidSize)
        return std::nullopt;
    QString text = QString::fromUtf8(ssid);
    for (QChar &c : text) {
        const char16_t u = c.unicode();
        // A line feed, 0x0a, becomes U+240A.
        if (u < 0x20)
            c = QChar(char16_t(0x2400 + u)); // the control pictures: ␀ … ␟
        else if (u == 0x7f)
            c = QChar(char16_t(0x2421)); // ␡
        else if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
                 c.category() == QChar::Separator_Paragraph || changesDirection(u))
            c = QChar::ReplacementCharacter;
    }
    return text;
}

int codeScale(int modules, int side)
{
    if (modules <= 0)
        return 1;
    // Whole pixels keep the modules equally wide: 41 modules in 300 pixels give 7, so the code
    // covers 287.
    return std::max(1, side / modules);
}

} // namespace velkora
