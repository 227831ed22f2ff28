// The built velkora-keychain, run as a child process against the real Secret Service (the tests
// run inside scripts/with-secret-store.sh): command line, standard streams, exit statuses, and
// what ends up in the store.
#include "KeychainRecord.h"
#include "SecretServiceSupport.h"
#include "ToolProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace velkora::keychain::testing {
namespace {

using namespace std::chrono_literals;

// Drives the tool as a child process and compares its answers with what a direct look in the store
// shows. The fixture turns an account and a record into a run, expectRun judges the finished run,
// and storedItems looks at the items without going through the tool. Accounts come from
// newAccount, which also notes them for TearDown, so tests do not meet each other's items. The
// last tests leave this fixture out: they use an unreachable bus or a private, locked store.
class KeychainTool : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(secretServiceReady()); }

    // GoogleTest calls this after a failed assertion too, so the items go even when a test stops
    // halfway.
    void TearDown() override
    {
        for (const std::string &account : accounts_) {
            removeItems(account);
        }
    }

    // A fresh account, removed again (in either letter case) when the test ends.
    std::string newAccount()
    {
        const std::string account = freshAccount();
        // Both spellings are noted before the account is handed out, as a test may write under
        // either one and stop early.
        accounts_.push_back(account);
        accounts_.push_back(upperCase(account));
        return account;
    }

    static ToolResult write(const std::string &account, const std::string &record)
    {
        return runTool({"write", account}, withInput(record));
    }
    static ToolResult read(const std::string &account) { return runTool({"read", account}); }
    static ToolResult remove(const std::string &account) { return runTool({"delete", account}); }

  private:
    std::vector<std::string> accounts_;
};

// The run ended on its own with `exit`, `output` and `error`.
void expectRun(const ToolResult &run, int exit, const std::string &output, const std::string &error)
{
    // The checks do not stop at the first mismatch, so a run with a wrong status still shows its
    // output and message. Signal 0 means that no signal ended the process, which tells a crash
    // apart from a refusal with status 1.
    EXPECT_FALSE(run.timedOut) << "still running after " << run.elapsed.count() << " ms";
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitStatus, exit);
    EXPECT_EQ(run.output, output);
    EXPECT_EQ(run.error, error);
}

// The answer of write, of delete and of a read that finds no item. It ends in a line feed, while a
// stored record comes back without one added: a stored {} reads as two bytes, this answer is
// three.
const std::string empty = "{}\n";

TEST_F(KeychainTool, ReadOfAnAccountWithoutItemAnswersAnEmptyObject)
{
    const std::string account = newAccount();
    expectRun(read(account), 0, empty, "");
    EXPECT_TRUE(storedItems(account).empty());
}

TEST_F(KeychainTool, WriteCreatesTheItemOfTheDataModel)
{
    const std::string account = newAccount();
    const std::string record = "{\"tunnelToken\":\"abc\"}";
    expectRun(write(account, record), 0, empty, "");

    const std::vector<StoredItem> items = storedItems(account);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].data, record);
    EXPECT_EQ(items[0].label, "Velkora internetverbinding");
    EXPECT_EQ(items[0].service, "nl.ostrandhaus.velkora.internet");
    EXPECT_EQ(items[0].account, account);
    EXPECT_EQ(items[0].schema, "nl.ostrandhaus.velkora.Internet");
}

TEST_F(KeychainTool, ReadGivesTheWrittenBytesBackUnchanged)
{
    // Apart from the first, these would be likely to change if the tool parsed and rewrote them:
    // key order, white space, line ends after the object, escapes, and in the last one -0 and a
    // number of 23 digits, more than a 64-bit integer or a double holds exactly.
    const std::vector<std::string> records = {
        "{}",
        "{\"z\":1,\"a\":2}",
        " {\n\t\"z\" : [ 1 , 2 ] ,\r\n  \"a\" : { }\n}",
        "{\"a\":1}\n",
        "{\"a\":1}\n\n\t ",
        "{\"naïef\":\"😀\",\"esc\":\"\\u0000\\ud83d\\ude00\\\"\\\\\\/\\b\\f\\n\\r\\t\"}",
        "{\"n\":[-0,1.5e-3,1E+2,12345678901234567890123,true,false,null]}",
    };
    for (const std::string &record : records) {
        const std::string account = newAccount();
        expectRun(write(account, record), 0, empty, "");
        expectRun(read(account), 0, record, "");
    }
}

TEST_F(KeychainTool, RecordOfExactlyTheLimitIsStored)
{
    const std::string account = newAccount();
    // The frame around the padding takes 8 bytes: 6 up to the opening quote of the value and 2 for
    // the closing quote and brace. That makes the record exactly maxRecordSize long.
    const std::string record = "{\"p\":\"" + std::string(maxRecordSize - 8, 'x') + "\"}";
    ASSERT_EQ(record.size(), maxRecordSize);
    expectRun(write(account, record), 0, empty, "");
    expectRun(read(account), 0, record, "");
}

TEST_F(KeychainTool, RecordOneByteOverTheLimitIsRefusedAndNothingStored)
{
    const std::string account = newAccount();
    // One x more than in the test above: maxRecordSize - 7 + 8 gives maxRecordSize + 1. The record
    // is still a well-formed object, so its size is the only ground for refusal.
    const std::string record = "{\"p\":\"" + std::string(maxRecordSize - 7, 'x') + "\"}";
    ASSERT_EQ(record.size(), maxRecordSize + 1);
    expectRun(write(account, record), 1, "", "Ongeldige sleutelgegevens.\n");
    EXPECT_TRUE(storedItems(account).empty());
    expectRun(read(account), 0, empty, "");
}

TEST_F(KeychainTool, SecondWriteReplacesTheDataAndKeepsTheLabel)
{
    const std::string account = newAccount();
    expectRun(write(account, "{\"v\":1}"), 0, empty, "");
    // A label of the user's own shows that the update leaves everything but the data alone.
    relabel(account, "Mijn eigen naam");
    expectRun(write(account, "{\"v\":2}"), 0, empty, "");

    const std::vector<StoredItem> items = storedItems(account);
    // One item shows that the second write found the first by its attributes, although its label
    // had changed, and did not add another beside it.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].data, "{\"v\":2}");
    EXPECT_EQ(items[0].label, "Mijn eigen naam");
    expectRun(read(account), 0, "{\"v\":2}", "");
}

TEST_F(KeychainTool, DeleteRemovesTheItem)
{
    const std::string account = newAccount();
    expectRun(write(account, "{\"v\":1}"), 0, empty, "");
    expectRun(remove(account), 0, empty, "");
    EXPECT_TRUE(storedItems(account).empty());
    expectRun(read(account), 0, empty, "");
}

TEST_F(KeychainTool, DeleteOfNothingSucceeds)
{
    const std::string account = newAccount();
    expectRun(remove(account), 0, empty, "");
    expectRun(remove(account), 0, empty, "");
}

TEST_F(KeychainTool, UpperAndLowerCaseOfOneUuidAreTwoItems)
{
    const std::string lower = newAccount();
    const std::string upper = upperCase(lower);
    expectRun(write(lower, "{\"case\":\"lower\"}"), 0, empty, "");
    // The lower-case item exists by now, so a lookup that ignored case would answer it here.
    expectRun(read(upper), 0, empty, "");
    expectRun(write(upper, "{\"case\":\"upper\"}"), 0, empty, "");
    expectRun(read(lower), 0, "{\"case\":\"lower\"}", "");
    expectRun(read(upper), 0, "{\"case\":\"upper\"}", "");
    expectRun(remove(upper), 0, empty, "");
    expectRun(read(lower), 0, "{\"case\":\"lower\"}", "");
    ASSERT_EQ(storedItems(lower).size(), 1u);
    EXPECT_EQ(storedItems(lower)[0].account, lower);
}

TEST_F(KeychainTool, ItemsOfAnotherSchemaAreNotOurs)
{
    const std::string account = newAccount();
    // The foreign item has the same service and account and differs in its schema name, so a
    // lookup by those two attributes alone would find it in the read below.
    ASSERT_TRUE(storeForeignItem(account, "{\"theirs\":1}"));
    expectRun(read(account), 0, empty, "");
    expectRun(write(account, "{\"ours\":1}"), 0, empty, "");
    expectRun(read(account), 0, "{\"ours\":1}", "");
    expectRun(remove(account), 0, empty, "");
    EXPECT_EQ(foreignItemData(account), "{\"theirs\":1}");
}

TEST_F(KeychainTool, InvalidWriteLeavesTheStoredItemAsItWas)
{
    const std::string account = newAccount();
    expectRun(write(account, "{\"kept\":true}"), 0, empty, "");
    // An array is well-formed JSON but not an object. It has to be refused before the store is
    // changed, or the record from the first write would be lost.
    expectRun(write(account, "[\"replaced\"]"), 1, "", "Ongeldige sleutelgegevens.\n");
    expectRun(read(account), 0, "{\"kept\":true}", "");
}

// Overlapping writes for an account without item: each run answers per the outcome table, and
// exactly one complete record, one of the two, is left.
TEST_F(KeychainTool, ConcurrentFirstWritesLeaveOneCompleteRecord)
{
    // How the two runs interleave differs from time to time, so the race is tried four times. The
    // account is new in each round because only a first write can meet a missing item.
    for (int round = 0; round < 4; ++round) {
        const std::string account = newAccount();
        // The padding is 4000 times a here and 4000 times b in the other record, so a mixture of
        // the two equals neither and fails the comparison below.
        const std::string first =
            "{\"writer\":\"first\",\"pad\":\"" + std::string(4000, 'a') + "\"}";
        const std::string second =
            "{\"writer\":\"second\",\"pad\":\"" + std::string(4000, 'b') + "\"}";
        ToolProcess one({"write", account}, withInput(first));
        ToolProcess two({"write", account}, withInput(second));
        // Both processes are created before either is finished, so they can overlap. A braced list
        // is evaluated from left to right, so results[0] belongs to first and results[1] to
        // second.
        const ToolResult results[] = {one.finish(), two.finish()};

        int succeeded = 0;
        for (const ToolResult &result : results) {
            ASSERT_FALSE(result.timedOut);
            if (result.exitStatus == 0) {
                EXPECT_EQ(result.output, empty);
                EXPECT_EQ(result.error, "");
                ++succeeded;
            } else {
                EXPECT_EQ(result.exitStatus, 1);
                EXPECT_EQ(result.output, "");
                EXPECT_TRUE(result.error.starts_with("Sleutelhanger opslaan mislukt (") &&
                            result.error.ends_with(").\n"))
                    << result.error;
            }
        }
        EXPECT_GE(succeeded, 1);

        const std::vector<StoredItem> items = storedItems(account);
        ASSERT_EQ(items.size(), 1u) << "round " << round;
        EXPECT_TRUE(items[0].data == first || items[0].data == second);
        // With one success the item must be the winner's: status 0 in results[0] means first,
        // otherwise second. With two successes either record may have been written last.
        if (succeeded == 1) {
            EXPECT_EQ(items[0].data, results[0].exitStatus == 0 ? first : second);
        }
        EXPECT_EQ(read(account).output, items[0].data);
    }
}

// --help and --version alone answer on standard output with status 0, at once, though standard
// input stays open, and touch no store.
TEST_F(KeychainTool, HelpAndVersionAnswerOnStandardOutput)
{
    ToolOptions options = withOpenInput();
    options.deadline = 30s;
    const ToolResult help = runTool({"--help"}, options);
    EXPECT_FALSE(help.timedOut);
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_TRUE(help.output.starts_with("Usage: velkora-keychain read   ACCOUNT\n")) << help.output;
    EXPECT_NE(help.output.find("velkora-keychain --help | --version\n"), std::string::npos);
    EXPECT_EQ(help.error, "");
    expectRun(runTool({"--version"}, options), 0, "velkora-keychain " VELKORA_VERSION "\n", "");
}

// Refused command lines: the message comes at once, though standard input is a pipe that is
// never written nor closed (a tool that read it would hang until the deadline).
class RefusedCommandLine : public KeychainTool,
                           public ::testing::WithParamInterface<std::vector<std::string>>
{
};

// The lists are built before the tests run, when no account exists yet, so they hold the word
// ACCOUNT and the test puts a fresh one in its place: write, ACCOUNT, extra becomes write, a new
// UUID, extra.
TEST_P(RefusedCommandLine, FailsWithoutReadingInputOrTouchingTheStore)
{
    const std::string account = newAccount();
    std::vector<std::string> arguments = GetParam();
    for (std::string &argument : arguments) {
        if (argument == "ACCOUNT") {
            argument = account;
        }
    }
    ToolOptions options = withOpenInput();
    options.deadline = 30s;
    const ToolResult run = runTool(arguments, options);
    expectRun(run, 1, "", "Ongeldige sleutelopdracht.\n");
    EXPECT_TRUE(storedItems(account).empty());
}

// Near misses of a good command line: arguments missing, added or swapped, commands in other
// letter case or with a space, accounts without hyphens, with a z as last digit or with a space
// behind. Options count only on their own and spelled exactly. The rows have no names, so
// GoogleTest numbers them from 0, and a row put in between shifts the numbers after it.
INSTANTIATE_TEST_SUITE_P(
    Lists, RefusedCommandLine,
    ::testing::Values(
        std::vector<std::string>{}, std::vector<std::string>{"write"},
        std::vector<std::string>{"ACCOUNT"}, std::vector<std::string>{"write", "ACCOUNT", "extra"},
        std::vector<std::string>{"write", "ACCOUNT", ""},
        std::vector<std::string>{"READ", "ACCOUNT"}, std::vector<std::string>{"Read", "ACCOUNT"},
        std::vector<std::string>{"WRITE", "ACCOUNT"}, std::vector<std::string>{" write", "ACCOUNT"},
        std::vector<std::string>{"list", "ACCOUNT"}, std::vector<std::string>{"write", "token"},
        std::vector<std::string>{"write", "6f1c2a9e3b4d4e5f8a7b9c0d1e2f3a4b"},
        std::vector<std::string>{"write", "6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4z"},
        std::vector<std::string>{"delete", "6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b "},
        std::vector<std::string>{"ACCOUNT", "write"}, std::vector<std::string>{"-h"},
        std::vector<std::string>{"-v"}, std::vector<std::string>{"--HELP"},
        std::vector<std::string>{"--help", "ACCOUNT"}, std::vector<std::string>{"read", "--help"},
        std::vector<std::string>{"--version", "--help"}, std::vector<std::string>{"help"}));

// Input that is no record: the one message, status 1, no crash, nothing stored, and the input
// never echoed on standard error.
struct BadInput
{
    const char *name;
    std::string bytes;
};

class BadRecord : public KeychainTool, public ::testing::WithParamInterface<BadInput>
{
};

TEST_P(BadRecord, IsRefusedAndNothingStored)
{
    const std::string account = newAccount();
    const ToolResult run = write(account, GetParam().bytes);
    // The exact comparison also covers echoing: the output must be empty and the error must be
    // this sentence and nothing more.
    expectRun(run, 1, "", "Ongeldige sleutelgegevens.\n");
    EXPECT_TRUE(storedItems(account).empty());
}

std::string repeated(std::string_view part, std::size_t times)
{
    std::string result;
    for (std::size_t i = 0; i < times; ++i) {
        result += part;
    }
    return result;
}

// The fixed seed gives the same bytes on each run, so a failure can be repeated: the C++ standard
// lays down the sequence of std::mt19937.
std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char &byte : bytes) {
        byte = static_cast<char>(generator());
    }
    return bytes;
}

// The last two inputs are refused for something other than size: 6500 times 5 bytes is 32500, and
// 5 + 16000 + 16000 + 1 is 32006. The arrays are even closed properly, which leaves their depth as
// the ground for refusal. In InvalidUtf8, C3 opens a two-byte character that 28 cannot continue.
INSTANTIATE_TEST_SUITE_P(
    Inputs, BadRecord,
    ::testing::Values(BadInput{"Empty", ""}, BadInput{"Array", "[{\"secret\":1}]"},
                      BadInput{"BareString", "\"secret\""}, BadInput{"Number", "7"},
                      BadInput{"Truncated", "{\"secret\":\"abc"},
                      BadInput{"TrailingGarbage", "{\"secret\":1} trailing"},
                      BadInput{"InvalidUtf8", "{\"secret\":\"\xC3\x28\"}"},
                      BadInput{"ByteOrderMark", "\xEF\xBB\xBF{\"secret\":1}"},
                      BadInput{"Binary", randomBytes(4096, 1)},
                      BadInput{"BinaryOverTheLimit", randomBytes(40000, 2)},
                      BadInput{"HugeInput", std::string(8 << 20, '{')},
                      BadInput{"DeepArrays", repeated("[", 100000)},
                      BadInput{"DeepObjects", repeated("{\"a\":", 100000)},
                      BadInput{"DeepObjectsWithinTheLimit", repeated("{\"a\":", 6500)},
                      BadInput{"DeepArraysWithinTheLimit",
                               "{\"a\":" + repeated("[", 16000) + repeated("]", 16000) + "}"}),
    [](const auto &testCase) { return std::string(testCase.param.name); });

// The store cannot be reached: no session bus at the given address. Every command reports the
// keychain's errSecNotAvailable and the record is never told.
TEST(KeychainToolWithoutSecretService, ReportsNotAvailable)
{
    const std::string account = freshAccount();
    struct Case
    {
        std::vector<std::string> arguments;
        std::string error;
    };
    // The code is the same for all three, while the text names the operation that failed. For
    // write that is the update, which is therefore tried before an add.
    for (const Case &c : {
             Case{{"read", account}, "Sleutelhanger niet beschikbaar (-25291).\n"},
             Case{{"write", account}, "Sleutelhanger bijwerken mislukt (-25291).\n"},
             Case{{"delete", account}, "Sleutelhanger verwijderen mislukt (-25291).\n"},
         }) {
        ToolOptions options = withInput("{\"secret\":\"do-not-tell\"}");
        options.environment = {
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velkora-keychain-test/bus"},
            {"DISPLAY", std::nullopt}};
        const ToolResult run = runTool(c.arguments, options);
        expectRun(run, 1, "", c.error);
    }
}

// A folder of its own for one test, removed at its end.
class ScratchFolder
{
  public:
    ScratchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "velkora-keychain-XXXXXX");
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        if (!path_.empty()) {
            std::filesystem::remove_all(path_, ignored);
        }
    }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

struct NoBusCase
{
    const char *name;
    std::optional<std::string> address; // DBUS_SESSION_BUS_ADDRESS; none: unset
    friend void PrintTo(const NoBusCase &c, std::ostream *out) { *out << c.name; }
};

class WithoutASessionBus : public ::testing::TestWithParam<NoBusCase>
{
};

// No session bus can be reached, and a display is named, so libdbus and GDBus would start a bus
// of their own (dbus-launch, then dbus-daemon and a keyring daemon that outlive the run). The tool
// starts none of them and fails at once with errSecNotAvailable. Stand-ins for the three programs
// come first on PATH and leave a mark when run.
TEST_P(WithoutASessionBus, StartsNoBusAndFailsAtOnce)
{
    const ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string bin = scratch.path() + "/bin";
    const std::string runtime = scratch.path() + "/run";
    ASSERT_TRUE(std::filesystem::create_directory(bin));
    ASSERT_TRUE(std::filesystem::create_directory(runtime));
    const std::vector<std::string> programs = {"dbus-launch", "dbus-daemon",
                                               "gnome-keyring-daemon"};
    for (const std::string &program : programs) {
        std::ofstream(bin + "/" + program) << "#!/bin/sh\n: > \"$0.ran\"\nexit 1\n";
        std::filesystem::permissions(bin + "/" + program, std::filesystem::perms::owner_all);
    }
    const char *path = std::getenv("PATH");

    const std::string account = freshAccount();
    ToolOptions options;
    options.environment = {{"DBUS_SESSION_BUS_ADDRESS", GetParam().address},
                           {"DISPLAY", ":77"},
                           {"XDG_RUNTIME_DIR", runtime},
                           {"PATH", bin + ":" + (path ? path : "/usr/bin:/bin")}};
    const ToolResult run = runTool({"read", account}, options);
    expectRun(run, 1, "", "Sleutelhanger niet beschikbaar (-25291).\n");
    EXPECT_LT(run.elapsed, 10s);
    for (const std::string &program : programs) {
        EXPECT_FALSE(std::filesystem::exists(bin + "/" + program + ".ran"))
            << program << " was run";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, WithoutASessionBus,
    ::testing::Values(NoBusCase{"unset", std::nullopt}, NoBusCase{"empty", std::string()},
                      NoBusCase{"autolaunch", std::string("autolaunch:")},
                      NoBusCase{"unreachable",
                                std::string("unix:path=/nonexistent/velkora-keychain-test/bus")}),
    [](const auto &testCase) { return std::string(testCase.param.name); });

// With no address named, the bus in the user's runtime folder is the session bus, as for every
// D-Bus client.
TEST_F(KeychainTool, FindsTheSessionBusInTheRuntimeFolder)
{
    const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string named = address ? address : "";
    const std::string prefix = "unix:path=";
    if (named.rfind(prefix, 0) != 0) {
        GTEST_SKIP() << "the session bus has no plain socket path: " << named;
    }
    const std::string socket =
        named.substr(prefix.size(), named.find_first_of(",;") - prefix.size());
    const ScratchFolder runtime;
    ASSERT_FALSE(runtime.path().empty());
    std::filesystem::create_symlink(socket, runtime.path() + "/bus");

    ToolOptions options;
    options.environment = {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                           {"XDG_RUNTIME_DIR", runtime.path()}};
    expectRun(runTool({"read", newAccount()}, options), 0, empty, "");
}

// With the default collection locked and no way to prompt for its password (the private store
// has no prompter), every command that needs an item fails with errSecInteractionNotAllowed and
// leaves the store as it was. Each case runs in a Secret Service of its own, so the lock never
// reaches the other tests.
struct LockedCase
{
    const char *name;
    const char *command;
    const char *stored; // written before the lock; none: no item
    int exit;
    const char *output;
    const char *error;
    int itemsAfter;
};

class LockedCollection : public ::testing::TestWithParam<LockedCase>
{
};

TEST_P(LockedCollection, AnswersPerTheOutcomeTable)
{
    const LockedCase &c = GetParam();
    const std::string account = freshAccount();
    // The count goes through a file because both output streams are compared exactly with the
    // tool's. The account in the name keeps tests that run side by side apart.
    const std::string countFile =
        (std::filesystem::temp_directory_path() / ("velkora-keychain-items-" + account)).string();
    // $1 the tool, $2 the command, $3 the account, $4 the record stored first, $5 where the
    // number of items left goes.
    const std::string script = R"(
        call() { dbus-send --session --print-reply --dest=org.freedesktop.secrets "$@"; }
        if [ -n "$4" ]; then
            printf '%s' "$4" | "$1" write "$3" >/dev/null || exit 90
        fi
        call /org/freedesktop/secrets org.freedesktop.Secret.Service.Lock \
            array:objpath:/org/freedesktop/secrets/collection/login >/dev/null || exit 91
        "$1" "$2" "$3"
        status=$?
        call /org/freedesktop/secrets org.freedesktop.Secret.Service.SearchItems \
            "dict:string:string:account,$3" | grep -c 'object path "/org' >"$5"
        exit $status
    )";
    ToolOptions options = withInput("{\"replacement\":true}");
    // The words after the script fill $0 and on: sh becomes $0, so the tool that follows the
    // wrapper is $1 and the four arguments of the run below are $2 to $5.
    options.wrapper = {withSecretStorePath(), "/bin/sh", "-c", script, "sh"};
    // Under AddressSanitizer, whole allocation stacks: libsecret's prompt keeps a few bytes that
    // tests/lsan.supp names by function, and the quick unwinder stops short of that frame.
    const char *sanitizer = std::getenv("ASAN_OPTIONS");
    options.environment = {
        {"ASAN_OPTIONS", std::string(sanitizer ? sanitizer : "") + ":fast_unwind_on_malloc=0"}};
    const ToolResult run = runTool({c.command, account, c.stored, countFile}, options);

    expectRun(run, c.exit, c.output, c.error);
    std::ifstream count(countFile);
    // Stays -1 when the file is missing or empty, so a script that broke off is not taken for a
    // store with 0 items.
    int items = -1;
    count >> items;
    EXPECT_EQ(items, c.itemsAfter);
    std::filesystem::remove(countFile);
}

// Read and delete without an item still succeed, as there is nothing to unlock. A write without
// one gets past the update and fails at the add, hence its different message.
INSTANTIATE_TEST_SUITE_P(
    Cases, LockedCollection,
    ::testing::Values(LockedCase{"ReadOfALockedItem", "read", "{\"kept\":1}", 1, "",
                                 "Sleutelhanger niet beschikbaar (-25308).\n", 1},
                      LockedCase{"WriteOverALockedItem", "write", "{\"kept\":1}", 1, "",
                                 "Sleutelhanger bijwerken mislukt (-25308).\n", 1},
                      LockedCase{"WriteOfANewItemAddFails", "write", "", 1, "",
                                 "Sleutelhanger opslaan mislukt (-25308).\n", 0},
                      LockedCase{"DeleteOfALockedItem", "delete", "{\"kept\":1}", 1, "",
                                 "Sleutelhanger verwijderen mislukt (-25308).\n", 1},
                      LockedCase{"ReadOfNothing", "read", "", 0, "{}\n", "", 0},
                      LockedCase{"DeleteOfNothing", "delete", "", 0, "{}\n", "", 0}),
    [](const auto &testCase) { return std::string(testCase.param.name); });

} // namespace
} // namespace velkora::keychain::testing
