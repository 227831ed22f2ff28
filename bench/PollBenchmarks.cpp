// The work done on every two-second poll and on every shown text: reading the connection file,
// judging the health answer, and looking texts up in the translation table.
#include "core/localisation/Translations.h"
#include "core/supervision/HealthCheck.h"
#include "core/supervision/ProcessIdentity.h"
#include "core/supervision/ServerConnection.h"
#include "core/ui/StatusPresentation.h"

#include <QFile>

#include <benchmark/benchmark.h>

using namespace velkora;

namespace {

// Times the steps of a poll one by one, each fed with fixed sample input so that runs can be
// compared. The benchmarks follow the data: the connection file gives a target, the target's pid
// goes into judging the health answer, and both are joined into the connection that the status
// texts are built from. A benchmark for a later step runs the earlier ones before its loop, so
// only its own step is timed. Results pass through DoNotOptimize, without which the compiler could
// drop work whose result goes unused.
const QByteArray connectionFile = R"({
  "adminPort": 3211, "pid": 48213, "port": 3210, "host": "0.0.0.0",
  "localUrls": ["http://192.168.1.20:3210/", "http://10.0.0.5:3210/", "http://127.0.0.1:3210/"],
  "adminUrl": "http://127.0.0.1:3211/?key=1f4c2a9b8e7d6c5b4a3928171615141312111009080706050403020100ffeedd",
  "production": {"name": "Zomerconcert 2026"},
  "internet": {"state": "local", "mode": "local", "customUrl": "", "hasCustomToken": false}
})";

// The pid equals the one in connectionFile, which healthVerdict() receives as target->pid, so
// change the two together. The internet part differs on purpose of the merge: "local" in the file,
// "online" with a public URL here.
const QByteArray healthAnswer =
    R"({"pid":48213,"internet":{"state":"online","mode":"custom","customUrl":"https://zomer.example.org","hasCustomToken":true,"publicUrl":"https://zomer.example.org"}})";

void BM_HealthTarget(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(healthTarget(connectionFile));
}
BENCHMARK(BM_HealthTarget);

void BM_HealthVerdictAndConnection(benchmark::State &state)
{
    // Dereferenced without a check here and below, so connectionFile must stay an input that
    // healthTarget() accepts.
    const auto target = healthTarget(connectionFile);
    for (auto _ : state) {
        const HealthVerdict verdict = healthVerdict(200, healthAnswer, target->pid);
        benchmark::DoNotOptimize(connectionAfterPoll(target->file, verdict.answer));
    }
}
BENCHMARK(BM_HealthVerdictAndConnection);

// Only when the connection changed: the controller keeps what it read.
void BM_ReadConnection(benchmark::State &state)
{
    const auto target = healthTarget(connectionFile);
    const HealthVerdict verdict = healthVerdict(200, healthAnswer, target->pid);
    const QJsonObject connection = connectionAfterPoll(target->file, verdict.answer);
    for (auto _ : state)
        benchmark::DoNotOptimize(readConnection(connection));
}
BENCHMARK(BM_ReadConnection);

// Declared ahead because the next benchmark needs it before its definition.
QByteArray shippedTable();

// At every poll, with the texts looked up in the shipped table as the program does.
void BM_StatusPresentation(benchmark::State &state)
{
    const TranslationTable table = decodeTranslationTable(shippedTable());
    // Holds the table by reference, so the table must outlive every call of the lookup.
    const TextLookup french = [&table](const QString &text) {
        return lookUp(table, QStringLiteral("fr"), text);
    };
    const auto target = healthTarget(connectionFile);
    const HealthVerdict verdict = healthVerdict(200, healthAnswer, target->pid);
    const ServerConnection connection =
        readConnection(connectionAfterPoll(target->file, verdict.answer));
    // Running and not busy; the arguments that showState() passes after the lookup are left at
    // their defaults.
    for (auto _ : state)
        benchmark::DoNotOptimize(statusPresentation(true, false, connection, french));
}
BENCHMARK(BM_StatusPresentation);

QByteArray shippedTable()
{
    // VELKORA_SOURCE_DIR has to be a string literal, as it is joined to the path at compile time.
    // A file that cannot be opened gives an empty array, not an error.
    QFile file(VELKORA_SOURCE_DIR "/native/NativeStrings.json");
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void BM_DecodeShippedTable(benchmark::State &state)
{
    // Read once before the loop, which keeps disk access out of the timing.
    const QByteArray bytes = shippedTable();
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeTranslationTable(bytes));
}
BENCHMARK(BM_DecodeShippedTable);

void BM_LookUp(benchmark::State &state)
{
    const TranslationTable table = decodeTranslationTable(shippedTable());
    const QString text = QStringLiteral("Kopieer deelnemerslink");
    for (auto _ : state)
        benchmark::DoNotOptimize(lookUp(table, QStringLiteral("fr"), text));
}
BENCHMARK(BM_LookUp);

} // namespace

// The identity check when the verdict turns to running: a process's stat file, and a socket table
// of 1,000 sockets, as a busy desktop has.
void BM_ProcessStat(benchmark::State &state)
{
    // The process name contains a space inside its parentheses, so plain splitting at spaces would
    // shift every field after it.
    const QByteArray stat = "48213 (node server.mjs) S 1 48213 48213 0 -1 4194624 9120 0 0 0 "
                            "412 97 0 0 20 0 11 0 150646 1187581952 14523 18446744073709551615 1 "
                            "1 0 0 0 0 0 16781312 134234626 0 0 0 17 1 0 0 0 0 0\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(parseProcessStat(stat));
}
BENCHMARK(BM_ProcessStat);

void BM_SocketTable(benchmark::State &state)
{
    QByteArray table = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
                       "retrnsmt   uid  timeout inode\n";
    // Local ports run from 1024 to 2023, written as four hex digits: i = 0 gives 400, padded to
    // 0400, and i = 999 gives 07E7. Port 3211 (0C8B), asked for below, is in no row, so this times
    // a table without a match.
    for (int i = 0; i < 1000; ++i)
        table += QByteArray::number(i).rightJustified(4, ' ') +
                 ": 0100007F:" + QByteArray::number(1024 + i, 16).toUpper().rightJustified(4, '0') +
                 " 0100007F:CBB6 01 00000000:00000000 00:00000000 00000000  1000        0 " +
                 QByteArray::number(40000 + i) + " 1 00000000d20919df 20 4 30 10 -1\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(
            adminListenerIsOurs(parseSocketTable(table, false, 3211), 3211, 1000));
}
BENCHMARK(BM_SocketTable);

BENCHMARK_MAIN();
