// The instance socket: the bytes one client sends, read as the running Velkora reads them.
// Input: one byte that sets how many bytes each read may take (its value modulo 8, plus 1), then
// the bytes the client sends (any bytes, NUL included).
#include "FuzzInput.h"

#include "core/ShowRequest.h"

#include <QByteArray>

#include <algorithm>

using namespace velkora;

namespace {

struct Reading
{
    QByteArray received;
    ShowRequest::Decision decision;
};

// Reads `sent` in pieces of at most `piece` bytes, never more than the decision still wants.
Reading read(QByteArrayView sent, qsizetype piece)
{
    Reading reading;
    qsizetype offset = 0;
    for (;;) {
        const qsizetype wanted = ShowRequest::wanted(reading.received);
        FUZZ_CHECK(wanted >= 0);
        FUZZ_CHECK(reading.received.size() + wanted <= ShowRequest::readLimit);
        if (wanted == 0 || offset == sent.size())
            break;
        const qsizetype taken = std::min({wanted, piece, sent.size() - offset});
        reading.received += sent.sliced(offset, taken);
        offset += taken;
        // Every step of the way, the bytes so far are a beginning of what was sent.
        FUZZ_CHECK(sent.startsWith(reading.received));
    }
    reading.decision = ShowRequest::decide(reading.received);
    FUZZ_CHECK(reading.received.size() == offset);
    FUZZ_CHECK(reading.received.size() <= ShowRequest::readLimit);
    return reading;
}

bool isBeginningOfRequest(QByteArrayView bytes)
{
    return bytes.size() < ShowRequest::request.size() && ShowRequest::request.startsWith(bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype piece = qsizetype(data[0] % 8) + 1;
    const QByteArrayView sent(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    // Judged whole: only the request itself shows; a beginning of it waits for the rest.
    const ShowRequest::Decision whole = ShowRequest::decide(sent);
    FUZZ_CHECK((whole == ShowRequest::Decision::Show) == (sent == ShowRequest::request));
    FUZZ_CHECK((whole == ShowRequest::Decision::Wait) == isBeginningOfRequest(sent));
    FUZZ_CHECK(ShowRequest::wanted(sent) ==
               (whole == ShowRequest::Decision::Wait ? ShowRequest::readLimit - sent.size() : 0));

    // Read as the socket reads it: the same outcome in whatever pieces the bytes come, and a
    // client that is dropped byte by byte is dropped at its first wrong byte.
    const Reading reading = read(sent, piece);
    const Reading byteByByte = read(sent, 1);
    FUZZ_CHECK(reading.decision == byteByByte.decision);
    if (byteByByte.decision == ShowRequest::Decision::Ignore)
        FUZZ_CHECK(isBeginningOfRequest(byteByByte.received.chopped(1)));
    const QByteArrayView first = sent.first(std::min(sent.size(), ShowRequest::readLimit));
    if (sent.startsWith(ShowRequest::request))
        FUZZ_CHECK(reading.decision == ShowRequest::Decision::Show);
    else if (isBeginningOfRequest(sent))
        FUZZ_CHECK(reading.decision == ShowRequest::Decision::Wait);
    else
        FUZZ_CHECK(reading.decision == ShowRequest::Decision::Ignore &&
                   first.startsWith(reading.received));

    // The later start's side: only the whole answer counts.
    FUZZ_CHECK(ShowRequest::isAnswered(sent) == sent.startsWith(ShowRequest::answer));
    return 0;
}
