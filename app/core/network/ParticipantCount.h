// How many participant devices got in: distinct remote addresses with a connection to the
// participant port, each held for a while after it was last seen, decided from plain values.
#pragma once

#include "core/localisation/TextLookup.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <chrono>

namespace velkora {

// An address in network byte order: 4 bytes (IPv4) or 16 (IPv6). An IPv4-mapped IPv6 address
// becomes its IPv4 address; anything of another size is empty.
QByteArray canonicalAddress(const QByteArray &address);

// 127.0.0.0/8 or ::1 (after canonicalAddress()).
bool isLoopbackAddress(const QByteArray &canonical);

// The devices seen, each remembered until `hold` after it was last seen. At most `limit`
// addresses are remembered: beyond that, new ones are not counted until room comes free.
class ParticipantCount
{
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds defaultHold{std::chrono::minutes(2)};
    static constexpr qsizetype defaultLimit = 10000;

    explicit ParticipantCount(std::chrono::milliseconds hold = defaultHold,
                              qsizetype limit = defaultLimit)
        : hold_(hold), limit_(limit)
    {
    }

    // Takes the remote addresses connected now; loopback and `ownAddresses` (canonical) are
    // never counted. Returns the count.
    qsizetype see(const QList<QByteArray> &peers, const QSet<QByteArray> &ownAddresses,
                  Clock::time_point now);
    // The count at `now`, without a new reading.
    qsizetype count(Clock::time_point now);
    void clear() { lastSeen_.clear(); }
    // Whether `canonical` is counted now (until its hold ends).
    bool remembers(const QByteArray &canonical) const { return lastSeen_.contains(canonical); }
    // Forgets the addresses that turned out to be this computer's own.
    void forget(const QSet<QByteArray> &addresses);
    void setHold(std::chrono::milliseconds hold) { hold_ = hold; }

  private:
    void forgetExpired(Clock::time_point now);

    std::chrono::milliseconds hold_;
    qsizetype limit_;
    QHash<QByteArray, Clock::time_point> lastSeen_;
};

// A form of a counted text, by the language's plural rule (CLDR): "one" or "other".
enum class PluralForm { One, Other };
PluralForm pluralForm(const QString &language, qsizetype n);

// The line under the participant link: "Nog niemand verbonden", "1 deelnemer verbonden",
// "12 deelnemers verbonden", in `language` through `L`. Each plural form has its own Dutch
// source text in the table; the shown language's rule picks which one is looked up.
QString participantCountText(qsizetype count, const QString &language, const TextLookup &L);

} // namespace velkora
