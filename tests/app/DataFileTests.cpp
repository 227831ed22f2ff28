// The data folder as a hostile or unlucky one can be: special and oversized files are not read,
// and a disk that fails a write keeps the previous settings and starts nothing.
#include "FifoRescue.h"
#include "FullFileSystem.h"
#include "HttpStub.h"
#include "LaunchedController.h"
#include "core/FileAccess.h"
#include "platform/Localisation.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace velkora;

using namespace testing_support;

namespace {

// ASSERT macros return only from the function they stand in, which must return void. A caller that
// has to stop as well checks HasFatalFailure().
void makeFifo(const QString &path)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0) << qPrintable(path);
}

// The target does not have to exist, which the case of the dangling link uses.
void linkTo(const QString &target, const QString &path)
{
    ASSERT_TRUE(QFile::link(target, path)) << qPrintable(path);
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The marker keeps a file that cannot be opened apart from an empty one when contents are
// compared.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// A JSON object padded with spaces to one byte past the bound: valid, but too large.
QByteArray oversized(const QJsonObject &object)
{
    QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // Spaces after the object are valid JSON, so size is the only ground for refusal. An object of
    // 40 bytes gets the bound minus 39 spaces, which makes the bound plus one. The object itself
    // must be smaller than that.
    bytes.append(QByteArray(maximumServerDataSize + 1 - bytes.size(), ' '));
    return bytes;
}

struct ReadCase
{
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique within its suite.
    const char *name;
    // Makes the file to read in the folder and gives its path.
    std::function<QString(const QDir &)> make;
    // nullopt means the file must be refused. An empty array means it must be read and found
    // empty, which is a different result.
    std::optional<QByteArray> expected;
};

class RegularFileReads : public testing::TestWithParam<ReadCase>
{
};

TEST_P(RegularFileReads, OnlyARegularFileWithinTheBoundIsRead)
{
    QTemporaryDir folder;
    const QString path = GetParam().make(QDir(folder.path()));
    // `make` can fail inside a helper without stopping this test, so that is checked before the
    // path is used.
    ASSERT_FALSE(HasFatalFailure());
    // Opening a FIFO for reading blocks until there is a writer, so the rescue must be in place
    // before the read. A read that refuses the FIFO never needs it, and finish() then returns
    // false.
    FifoRescue rescue(path);
    const std::optional<QByteArray> read = readRegularFile(path, maximumServerDataSize);
    EXPECT_FALSE(rescue.finish()) << "the read waited on a FIFO until it was freed";
    EXPECT_EQ(read.has_value(), GetParam().expected.has_value());
    if (read && GetParam().expected) {
        // Compared inside EXPECT_TRUE so that a failure prints only the size; EXPECT_EQ would try
        // to print both arrays, which can be as large as the bound.
        EXPECT_TRUE(*read == *GetParam().expected) << "read " << read->size() << " bytes";
    }
}

// At namespace scope because the lambdas below capture nothing and can still name it.
const QByteArray full(maximumServerDataSize, 'a');

// The cases lie on both sides of each rule: exactly the bound is read and one byte more is
// refused; a link is followed, but what it leads to must be a regular file. /dev/null is refused
// although reading it would end at once with nothing, so the kind of file decides and not how the
// read goes.
INSTANTIATE_TEST_SUITE_P(
    Files, RegularFileReads,
    testing::Values(
        ReadCase{"regularFile",
                 [](const QDir &d) {
                     writeBytes(d.filePath("f"), "{\"pid\":1}");
                     return d.filePath("f");
                 },
                 QByteArray("{\"pid\":1}")},
        ReadCase{"emptyFile",
                 [](const QDir &d) {
                     writeBytes(d.filePath("f"), "");
                     return d.filePath("f");
                 },
                 QByteArray()},
        ReadCase{"exactlyTheBound",
                 [](const QDir &d) {
                     writeBytes(d.filePath("f"), full);
                     return d.filePath("f");
                 },
                 full},
        ReadCase{"oneByteOverTheBound",
                 [](const QDir &d) {
                     writeBytes(d.filePath("f"), full + 'a');
                     return d.filePath("f");
                 },
                 std::nullopt},
        ReadCase{"linkToARegularFile",
                 [](const QDir &d) {
                     writeBytes(d.filePath("target"), "text");
                     linkTo(d.filePath("target"), d.filePath("f"));
                     return d.filePath("f");
                 },
                 QByteArray("text")},
        ReadCase{"fifo",
                 [](const QDir &d) {
                     makeFifo(d.filePath("f"));
                     return d.filePath("f");
                 },
                 std::nullopt},
        ReadCase{"linkToDevZero",
                 [](const QDir &d) {
                     // /dev/zero never reaches an end, so a read that went by end of file alone
                     // would not finish.
                     linkTo("/dev/zero", d.filePath("f"));
                     return d.filePath("f");
                 },
                 std::nullopt},
        ReadCase{"devNull", [](const QDir &) { return QString("/dev/null"); }, std::nullopt},
        ReadCase{"folder",
                 [](const QDir &d) {
                     d.mkdir("f");
                     return d.filePath("f");
                 },
                 std::nullopt},
        ReadCase{"missing", [](const QDir &d) { return d.filePath("f"); }, std::nullopt},
        ReadCase{"danglingLink",
                 [](const QDir &d) {
                     // "gone" is never created, so the link exists but leads nowhere, and the
                     // result is the same as for a missing file.
                     linkTo(d.filePath("gone"), d.filePath("f"));
                     return d.filePath("f");
                 },
                 std::nullopt}),
    [](const testing::TestParamInfo<ReadCase> &testCase) {
        return std::string(testCase.param.name);
    });

// Shares ReadCase with the suite above, but `expected` is here the end of the file, and a link is
// refused even when its target is a regular file.
class RegularFileTails : public testing::TestWithParam<ReadCase>
{
};

// The server's log is read from its end: at most the bound, from a regular file of this user
// that is no link.
TEST_P(RegularFileTails, OnlyTheEndOfARegularFileIsRead)
{
    QTemporaryDir folder;
    const QString path = GetParam().make(QDir(folder.path()));
    ASSERT_FALSE(HasFatalFailure());
    FifoRescue rescue(path);
    // The bound is 65536 bytes. A larger file is not refused, as readRegularFile does, but cut at
    // the front.
    const std::optional<QByteArray> read = readRegularFileTail(path, 64 * 1024);
    EXPECT_FALSE(rescue.finish()) << "the read waited on a FIFO until it was freed";
    EXPECT_EQ(read.has_value(), GetParam().expected.has_value());
    if (read && GetParam().expected) {
        EXPECT_TRUE(*read == *GetParam().expected) << "read " << read->size() << " bytes";
    }
}

// 4000 lines of 22 bytes and a last one of 12 make 88012 bytes, so the tail starts at byte 22476.
// That is 14 bytes into a line: the expected text begins with "the log", and the cut is not moved
// to the start of a line.
const QByteArray longLog = QByteArray("[t] a line of the log\n").repeated(4000) + "[t] the last";

INSTANTIATE_TEST_SUITE_P(
    Files, RegularFileTails,
    testing::Values(
        ReadCase{"smallFileWhole",
                 [](const QDir &d) {
                     writeBytes(d.filePath("f"), "one\ntwo\n");
                     return d.filePath("f");
                 },
                 QByteArray("one\ntwo\n")},
        ReadCase{"emptyFile",
                 [](const QDir &d) {
                     writeBytes(d.filePath("f"), "");
                     return d.filePath("f");
                 },
                 QByteArray()},
        ReadCase{"largeFileItsEnd",
                 [](const QDir &d) {
                     writeBytes(d.filePath("f"), longLog);
                     return d.filePath("f");
                 },
                 longLog.right(64 * 1024)},
        ReadCase{"linkToARegularFile",
                 [](const QDir &d) {
                     // The target is the same small file that readRegularFile accepts through a
                     // link, so only the link itself can be the reason for refusal.
                     writeBytes(d.filePath("target"), "text");
                     linkTo(d.filePath("target"), d.filePath("f"));
                     return d.filePath("f");
                 },
                 std::nullopt},
        ReadCase{"fifo",
                 [](const QDir &d) {
                     makeFifo(d.filePath("f"));
                     return d.filePath("f");
                 },
                 std::nullopt},
        ReadCase{"linkToDevZero",
                 [](const QDir &d) {
                     // Already refused for being a link; the case after it names /dev/zero
                     // directly, so that the check on the kind of file is tried as well.
                     linkTo("/dev/zero", d.filePath("f"));
                     return d.filePath("f");
                 },
                 std::nullopt},
        ReadCase{"devZero", [](const QDir &) { return QString("/dev/zero"); }, std::nullopt},
        ReadCase{"folder",
                 [](const QDir &d) {
                     d.mkdir("f");
                     return d.filePath("f");
                 },
                 std::nullopt},
        ReadCase{"missing", [](const QDir &d) { return d.filePath("f"); }, std::nullopt}),
    [](const testing::TestParamInfo<ReadCase> &testCase) {
        return std::string(testCase.param.name);
    });

TEST(RegularFileTails, AnotherUsersFileIsNotRead)
{
    // Only root can give a file away, so other users skip this test instead of failing it.
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    QTemporaryDir folder;
    const QString path = QDir(folder.path()).filePath("server.log");
    writeBytes(path, "planted\n");
    // The file is regular, small and no link. Its owner, now different from the user running the
    // test, is all that sets it apart from the cases that are read.
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    EXPECT_EQ(readRegularFileTail(path, 64 * 1024), std::nullopt);
}

// The translation table lies beside the program, but the same holds for it: a special file is
// no table, and every text stays Dutch.
TEST(SpecialTables, AreNotReadAndTheTextsStayDutch)
{
    QTemporaryDir folder;
    const QString fifo = QDir(folder.path()).filePath("fifo.json");
    makeFifo(fifo);
    const QString zero = QDir(folder.path()).filePath("zero.json");
    linkTo("/dev/zero", zero);
    for (const QString &table : {fifo, zero}) {
        // A language other than Dutch is asked for, so that there is a reason to consult the
        // table. The path is captured by value because the sources stay set after this turn of the
        // loop.
        Localisation::setSources({[] { return QStringList{"en-GB"}; }, [table] { return table; }});
        FifoRescue rescue(table);
        EXPECT_EQ(VelkoraController::L("Start server"), "Start server");
        EXPECT_FALSE(rescue.finish()) << "the table was waited for until it was freed";
    }
    // The sources are set through a static call and would outlast this test, pointing into a
    // folder that is removed with it.
    useDutchWithoutTable();
}

// What a special or oversized file in the data folder makes the controller do.
enum class Special { Fifo, LinkToDevZero, Oversized };

struct SpecialCase
{
    const char *name;
    Special kind;
};

// LaunchedController is already a test fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second testing::Test base.
class SpecialDataFiles : public LaunchedController, public testing::WithParamInterface<SpecialCase>
{
  protected:
    void SetUp() override
    {
        LaunchedController::SetUp();
        // With the timer stopped, a poll happens only where a test calls for one, so requests can
        // be counted exactly.
        app->timer->stop();
    }

    // Puts the special file at `name`; `object` is what an oversized one holds.
    void place(const QString &name, const QJsonObject &object)
    {
        const QString path = data.file(name);
        // mkfifo and link both fail on a path that exists, and the connection test has already
        // written a proper file there.
        QFile::remove(path);
        switch (GetParam().kind) {
        case Special::Fifo:
            makeFifo(path);
            break;
        case Special::LinkToDevZero:
            linkTo("/dev/zero", path);
            break;
        case Special::Oversized:
            // The oversized file holds the very object the test would otherwise accept, so reading
            // it despite its size would show in the result.
            writeBytes(path, oversized(object));
            break;
        }
    }

    HttpStub stub;
};

TEST_P(SpecialDataFiles, TheConnectionFileIsNotReadAndNothingIsAsked)
{
    // The stub reports the same process id as the file, that of the test itself, which is
    // certainly alive. With that the first poll finds a running server, and the later change to
    // not running can only come from the replaced file.
    stub.answer(200, "{\"pid\":" + QByteArray::number(QCoreApplication::applicationPid()) + "}");
    const QJsonObject file{{"adminPort", stub.port()}, {"pid", QCoreApplication::applicationPid()}};
    data.writeJson("connection.json", file);
    poll();
    ASSERT_TRUE(app->running);
    // The baseline: a connection file that is not read yields no port to ask, so the next poll
    // must add no request.
    const qsizetype requests = stub.requests().size();

    place("connection.json", file);
    FifoRescue rescue(data.file("connection.json"));
    poll();
    EXPECT_FALSE(rescue.finish()) << "the poll waited on a FIFO until it was freed";
    EXPECT_FALSE(app->running);
    EXPECT_EQ(stub.requests().size(), requests);
}

TEST_P(SpecialDataFiles, TheServerConfigurationIsNotReadAndTheFieldsStay)
{
    // These differ from the 5000 and 5001 in the oversized file, so a field filled from it would
    // be noticed.
    app->port->setText("4100");
    app->adminPort->setText("4101");
    place("server-config.json", {{"port", 5000}, {"adminPort", 5001}, {"host", "127.0.0.1"}});
    FifoRescue rescue(data.file("server-config.json"));
    // Tries the reader by itself first and then the step that fills the fields; one rescue covers
    // both.
    EXPECT_EQ(VelkoraController::object(data.file("server-config.json")), std::nullopt);
    app->applySavedConfiguration();
    EXPECT_FALSE(rescue.finish()) << "reading the settings waited on a FIFO until it was freed";
    EXPECT_EQ(app->port->text(), "4100");
    EXPECT_EQ(app->adminPort->text(), "4101");
    EXPECT_EQ(app->interface->currentIndex(), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpecialDataFiles,
                         testing::Values(SpecialCase{"fifo", Special::Fifo},
                                         SpecialCase{"linkToDevZero", Special::LinkToDevZero},
                                         SpecialCase{"oversized", Special::Oversized}),
                         [](const testing::TestParamInfo<SpecialCase> &testCase) {
                             return std::string(testCase.param.name);
                         });

// How a write fails: a file system with no byte left, or a limit on the size of files.
enum class Failure { FullDisk, FileSizeLimit };

struct FailureCase
{
    const char *name;
    Failure kind;
};

class FailingWrites : public LaunchedController, public testing::WithParamInterface<FailureCase>
{
};

TEST_P(FailingWrites, SavingKeepsThePreviousFileShowsWhyAndStartsNoRun)
{
    // Engaged only for the full disk. The order matters: the file system is put on the folder
    // first, then the previous settings are written to it, and only then is it filled. Filled any
    // sooner, it would have no room for the file that must survive.
    std::optional<FullFileSystem> disk;
    if (GetParam().kind == Failure::FullDisk) {
        disk.emplace(data.path());
        if (!disk->mounted())
            GTEST_SKIP() << qPrintable(disk->whyNot());
    }
    const QByteArray previous = R"({"port":5000,"adminPort":5001,"host":"0.0.0.0"})";
    writeBytes(data.file("server-config.json"), previous);
    if (disk) {
        ASSERT_TRUE(disk->fill()) << "the small file system did not fill";
    }
    // Taken after filling, so the filler is in both listings and only something the failed save
    // left behind makes a difference.
    const QStringList before = QDir(data.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    // Ports that are free, so that the failed write is the only thing to stop the start.
    const auto [participants, administration] = twoFreePorts();
    app->port->setText(QString::number(participants));
    app->adminPort->setText(QString::number(administration));
    {
        // The limit stands only while the click is handled. It is lifted at the end of the block,
        // before the second click has to save successfully.
        std::optional<FileSizeLimit> limit;
        if (GetParam().kind == Failure::FileSizeLimit)
            limit.emplace(16);
        app->start->click();
    }
    // Checked straight after the click, before events are processed, so a run that was started
    // would still show as busy.
    EXPECT_FALSE(app->busy) << "a run was started";
    EXPECT_TRUE(app->error->text().startsWith("Instellingen opslaan mislukt: "))
        << qPrintable(app->error->text());
    // The text must be longer than the fixed opening, so a message without the system's reason
    // fails.
    EXPECT_GT(app->error->text().size(), QString("Instellingen opslaan mislukt: ").size())
        << "the reason is missing";
    // Byte for byte the old settings: a save that truncated the file before writing would fail
    // here.
    EXPECT_EQ(contents(data.file("server-config.json")), previous);
    EXPECT_EQ(QDir(data.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before)
        << "a partial file was left behind";
    ASSERT_TRUE(waitFor([&] { return !app->busy; }, 15000));
    EXPECT_EQ(runtime.runCount(), 0);
    EXPECT_TRUE(app->start->isEnabled());

    // Once the disk has room again, the same click saves and starts.
    if (disk)
        QFile::remove(data.file("filler"));
    // Neither obstacle is left: the filler is gone and the limit was lifted with its block. The
    // fields still hold the chosen ports, so this click also shows that the failure did not leave
    // the window stuck.
    app->start->click();
    ASSERT_TRUE(waitFor([&] { return !app->busy; }, 15000));
    // Exactly one run in total, so the failed click did not start one late.
    EXPECT_EQ(runtime.runCount(), 1);
    const auto saved = VelkoraController::object(data.file("server-config.json"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->value("port").toInteger(), participants);
}

INSTANTIATE_TEST_SUITE_P(Ways, FailingWrites,
                         testing::Values(FailureCase{"fullDisk", Failure::FullDisk},
                                         FailureCase{"fileSizeLimit", Failure::FileSizeLimit}),
                         [](const testing::TestParamInfo<FailureCase> &testCase) {
                             return std::string(testCase.param.name);
                         });

} // namespace
