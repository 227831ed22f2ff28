/*
 * Walks a text one code point at a time, joining surrogate pairs first so that characters beyond
 * U+FFFF are judged whole, and copies, pictures or replaces each.
 */
#include "core/ShownText.h"

namespace velkora {

namespace {

// Marks and overrides that reorder the text around them.
bool changesDirection(char32_t u)
{
    return u == 0x061c || u == 0x200e || u == 0x200f || (u >= 0x202a && u <= 0x202e) ||
           (u >= 0x2066 && u <= 0x2069);
}

bool hidden(char32_t u)
{
    const QChar::Category category = QChar::category(u);
    // The zero-width non-joiner and joiner shape scripts and emoji; they move nothing.
    const bool joiner = u == 0x200c || u == 0x200d;
    return category == QChar::Other_Control || category == QChar::Separator_Line ||
           category == QChar::Separator_Paragraph || changesDirection(u) ||
           (category == QChar::Other_Format && !joiner);
}

} // namespace

QString visibleText(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t u = text.at(i).unicode();
        // A high surrogate with no low one after it, at the end of the text for example, falls
        // through to the replacement below.
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            u = QChar::surrogateToUcs4(char16_t(u), text.at(i + 1).unicode());
            ++i;
        } else if (QChar::isSurrogate(u)) {
            shown += QChar::ReplacementCharacter;
            continue;
        }
        // Tested before hidden(), which also counts these as controls and would turn them into
        // U+FFFD. A tab, 0x09, becomes U+2409.
        if (u < 0x20)
            shown += QChar(char16_t(0x2400 + u)); // the control pictures: ␀ … ␟
        else if (u == 0x7f)
            shown += QChar(char16_t(0x2421)); // ␡
        else if (hidden(u))
            shown += QChar::ReplacementCharacter;
        else
            shown += QString::fromUcs4(&u, 1);
    }
    return shown;
}

} // namespace velkora
