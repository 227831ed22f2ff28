/*
 * Keeps a hash from canonical address to the time it was last seen, and reports the hash's size as
 * the number of devices. A peer passes through canonicalAddress() and the loopback and own-address
 * filters before it reaches the hash. Both see() and count() drop expired entries before they
 * report, by the time the caller hands in. The text functions hold no state and turn such a number
 * into a sentence.
 */
#include "core/network/ParticipantCount.h"

namespace velkora {

QByteArray canonicalAddress(const QByteArray &address)
{
    if (address.size() == 4)
        return address;
    if (address.size() != 16)
        return {};
    // Ten zero bytes and two 0xff bytes mark an IPv4-mapped address; the last four bytes are then
    // the key, so a device seen in both forms counts once.
    static const QByteArray mappedPrefix = QByteArray(10, '\0') + QByteArray(2, '\xff');
    if (address.startsWith(mappedPrefix))
        return address.mid(12);
    return address;
}

bool isLoopbackAddress(const QByteArray &canonical)
{
    if (canonical.size() == 4)
        return quint8(canonical.at(0)) == 127;
    static const QByteArray loopback6 = QByteArray(15, '\0') + QByteArray(1, '\x01');
    return canonical == loopback6;
}

void ParticipantCount::forgetExpired(Clock::time_point now)
{
    for (auto it = lastSeen_.begin(); it != lastSeen_.end();) {
        // An entry seen exactly hold_ ago is already gone. erase() returns the next position, so
        // only the other branch advances.
        if (now - it.value() >= hold_)
            it = lastSeen_.erase(it);
        else
            ++it;
    }
}

qsizetype ParticipantCount::see(const QList<QByteArray> &peers,
                                const QSet<QByteArray> &ownAddresses, Clock::time_point now)
{
    // Expiry comes first so that the room it frees is there for the limit check below.
    forgetExpired(now);
    for (const QByteArray &peer : peers) {
        const QByteArray address = canonicalAddress(peer);
        if (address.isEmpty() || isLoopbackAddress(address) || ownAddresses.contains(address))
            continue;
        // A known address is refreshed even when the table is full; only a new one needs room.
        const auto found = lastSeen_.find(address);
        if (found != lastSeen_.end())
            found.value() = now;
        else if (lastSeen_.size() < limit_)
            lastSeen_.insert(address, now);
    }
    return lastSeen_.size();
}

void ParticipantCount::forget(const QSet<QByteArray> &addresses)
{
    for (const QByteArray &address : addresses)
        lastSeen_.remove(address);
}

qsizetype ParticipantCount::count(Clock::time_point now)
{
    forgetExpired(now);
    return lastSeen_.size();
}

PluralForm pluralForm(const QString &language, qsizetype n)
{
    // French counts 0 and 1 as one; Dutch and English only 1.
    if (language == QLatin1String("fr"))
        return n <= 1 ? PluralForm::One : PluralForm::Other;
    return n == 1 ? PluralForm::One : PluralForm::Other;
}

QString participantCountText(qsizetype count, const QString &language, const TextLookup &L)
{
    // Zero is caught before the plural rule, which would give it the singular text in French.
    if (count <= 0)
        return L(QStringLiteral("Nog niemand verbonden"));
    const QString number = QString::number(count);
    return pluralForm(language, count) == PluralForm::One
               ? L(QStringLiteral("%1 deelnemer verbonden")).arg(number)
               : L(QStringLiteral("%1 deelnemers verbonden")).arg(number);
}

} // namespace velkora
