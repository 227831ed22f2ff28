// The tool's behaviour against the store in memory: every status a store can answer, the order
// of the store's operations, and input that must never reach the store.
#include "KeychainRecord.h"
#include "KeychainTool.h"
#include "MemoryStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace velkora::keychain::testing {
namespace {

using Calls = std::vector<std::string>;

// Serves both as the command's account argument and as the key into the store's items, so a test
// can set up an item and check it afterwards under the same name.
constexpr char account[] = "6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b";
// The spaces after the colons and the comma matter: a tool that parsed and re-serialised its input
// would lose them and fail the comparison with the stored data. The token holds "s3cr3t", the text
// searched for in error output.
constexpr char record[] = "{\"tunnelToken\": \"s3cr3t-t0ken\", \"mode\": \"custom\"}";
// Differs from the record that runs receive as input, so comparing an item's data with either one
// tells whether a write replaced it.
constexpr char stored[] = "{\"tunnelToken\":\"old-token\"}";

// What a single run leaves behind for the tests to compare: its exit code, all it wrote to each of
// the two writers, and how far it got in the input.
struct Outcome
{
    // The tests expect only 0 or 1, so -1 cannot be mistaken for a result of the tool.
    int exit = -1;
    std::string output;
    std::string error;
    // Doubles as the reader's position in the input, so it must start at zero and grow only inside
    // the reader.
    std::size_t bytesRead = 0;
};

// Runs the tool's core on `arguments` with `input` as standard input, which it may read in
// pieces of at most `piece` bytes.
Outcome runWith(std::vector<std::string_view> arguments, MemoryStore &store,
                std::string_view input = record, std::size_t piece = SIZE_MAX)
{
    // The three callbacks below capture this object by reference and fill it while the tool runs,
    // so it must outlive the call to run.
    Outcome outcome;
    // Hands out the next bytes of the input and then 0, which means the end. With 10 bytes of
    // input, a piece of 4 and a large buffer, successive calls return 4, 4, 2 and 0.
    const Reader reader = [&](std::span<unsigned char> buffer) -> std::ptrdiff_t {
        // The smallest of three bounds: the room in the buffer, the piece size and what is left of
        // the input. The subtraction cannot wrap, because bytesRead only grows by counts limited
        // to that remainder.
        const std::size_t count =
            std::min({buffer.size(), piece, input.size() - outcome.bytesRead});
        std::memcpy(buffer.data(), input.data() + outcome.bytesRead, count);
        outcome.bytesRead += count;
        return static_cast<std::ptrdiff_t>(count);
    };
    // Appends rather than assigns, so an answer written in several parts is still seen whole.
    // Returning true reports the bytes as written; the case of a failing writer has its own test
    // further down.
    const Writer output = [&](std::string_view bytes) {
        outcome.output += bytes;
        return true;
    };
    const Writer error = [&](std::string_view bytes) {
        outcome.error += bytes;
        return true;
    };
    outcome.exit = run(arguments, reader, output, error, store);
    return outcome;
}

// One row of the outcome table: what the store holds and answers, and what the tool must do.
struct StatusCase
{
    // Becomes the last part of the test's name, so it must be unique within the table and made of
    // characters that GoogleTest allows there: letters and digits, no spaces or hyphens.
    const char *name;
    const char *command;
    bool itemExists;
    // A value forces the answer of that one store operation. Without a value the rows expect an
    // answer that follows from the items: reading a missing item gives the empty object, and
    // updating one leads to an add.
    std::optional<Status> copyStatus, updateStatus, addStatus, removeStatus;
    // Makes a copy succeed without delivering data. The tool must treat that as a failure, and the
    // message then shows status 0 in its parentheses.
    bool copyWithoutData;
    int exit;
    std::string output;
    // The number in parentheses is the store's status in decimal. The rows with INT32_MIN and
    // INT32_MAX check that both ends of the range are printed in full, sign included.
    std::string error;
    // Compared as a whole, so an extra, missing or reordered operation fails the row even if the
    // item ends up right.
    Calls calls;
    std::optional<std::string> storedAfter; // the item's data afterwards; none: no item
};

class StatusOutcome : public ::testing::TestWithParam<StatusCase>
{
};

// Each row gets a store of its own, filled before the run, so no row depends on what another left
// behind. The checks cover the answer first, then the operations, then the item itself.
TEST_P(StatusOutcome, AnswersAndLeavesTheStoreAsTheTableSays)
{
    const StatusCase &c = GetParam();
    MemoryStore store;
    if (c.itemExists) {
        // The label is deliberately not itemLabel: if a write set the label again on an existing
        // item, the comparison below would show it.
        store.items[account] = {stored, "Eigen label"};
    }
    store.copyStatus = c.copyStatus;
    store.updateStatus = c.updateStatus;
    store.addStatus = c.addStatus;
    store.removeStatus = c.removeStatus;
    store.copyWithoutData = c.copyWithoutData;

    // The record is the input for read and delete rows too, since runWith supplies it by default;
    // only write is expected to consume it.
    const Outcome outcome = runWith({"velkora-keychain", c.command, account}, store);

    EXPECT_EQ(outcome.exit, c.exit);
    EXPECT_EQ(outcome.output, c.output);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(store.calls, c.calls);
    if (c.storedAfter) {
        // Must be an ASSERT: the index operator on the next line would create a missing item, and
        // the test would go on comparing that new, blank entry.
        ASSERT_TRUE(store.items.contains(account));
        EXPECT_EQ(store.items[account].data, *c.storedAfter);
        // An update replaces the data alone: an existing item keeps its label.
        EXPECT_EQ(store.items[account].label, c.itemExists ? "Eigen label" : itemLabel);
    } else {
        // Asks with contains rather than by index, because indexing would itself create the item
        // whose absence is checked.
        EXPECT_FALSE(store.items.contains(account));
    }
    // Whatever failed, the record itself is never told on standard error.
    EXPECT_EQ(outcome.error.find("s3cr3t"), std::string::npos);
}

const std::string none;
// The answer to a successful write or delete, and to a read that finds no item. It ends in a
// newline, whereas a read that finds an item answers with the stored bytes alone.
const std::string empty = "{}\n";

// The values are positional: the four optional statuses stand in the order copy, update, add,
// remove, and {} leaves one unset. Write rows fix the order update, then add, and add may follow
// only a not-found. In WriteAddFailsAfterNotFound the item is absent, so update finds nothing, add
// answers -25299, and the run ends with 1, the message for saving and no item. In
// WriteAddFailsWithNotFound the same status that led to the add is an ordinary failure when add
// itself returns it.
INSTANTIATE_TEST_SUITE_P(
    Rows, StatusOutcome,
    ::testing::Values(StatusCase{"ReadFindsData",
                                 "read",
                                 true,
                                 {},
                                 {},
                                 {},
                                 {},
                                 false,
                                 0,
                                 stored,
                                 none,
                                 Calls{"copyMatching"},
                                 stored},
                      StatusCase{"ReadFindsNothing",
                                 "read",
                                 false,
                                 {},
                                 {},
                                 {},
                                 {},
                                 false,
                                 0,
                                 empty,
                                 none,
                                 Calls{"copyMatching"},
                                 {}},
                      StatusCase{"ReadSucceedsWithoutData",
                                 "read",
                                 true,
                                 {},
                                 {},
                                 {},
                                 {},
                                 true,
                                 1,
                                 none,
                                 "Sleutelhanger niet beschikbaar (0).\n",
                                 Calls{"copyMatching"},
                                 stored},
                      StatusCase{"ReadInteractionNotAllowed",
                                 "read",
                                 true,
                                 status::interactionNotAllowed,
                                 {},
                                 {},
                                 {},
                                 false,
                                 1,
                                 none,
                                 "Sleutelhanger niet beschikbaar (-25308).\n",
                                 Calls{"copyMatching"},
                                 stored},
                      StatusCase{"ReadAuthFailed",
                                 "read",
                                 false,
                                 status::authFailed,
                                 {},
                                 {},
                                 {},
                                 false,
                                 1,
                                 none,
                                 "Sleutelhanger niet beschikbaar (-25293).\n",
                                 Calls{"copyMatching"},
                                 {}},
                      StatusCase{"ReadPositiveStatus",
                                 "read",
                                 true,
                                 7,
                                 {},
                                 {},
                                 {},
                                 false,
                                 1,
                                 none,
                                 "Sleutelhanger niet beschikbaar (7).\n",
                                 Calls{"copyMatching"},
                                 stored},
                      StatusCase{"ReadSmallestStatus",
                                 "read",
                                 true,
                                 INT32_MIN,
                                 {},
                                 {},
                                 {},
                                 false,
                                 1,
                                 none,
                                 "Sleutelhanger niet beschikbaar (-2147483648).\n",
                                 Calls{"copyMatching"},
                                 stored},
                      StatusCase{"ReadLargestStatus",
                                 "read",
                                 true,
                                 INT32_MAX,
                                 {},
                                 {},
                                 {},
                                 false,
                                 1,
                                 none,
                                 "Sleutelhanger niet beschikbaar (2147483647).\n",
                                 Calls{"copyMatching"},
                                 stored},
                      StatusCase{"WriteUpdatesTheItem",
                                 "write",
                                 true,
                                 {},
                                 {},
                                 {},
                                 {},
                                 false,
                                 0,
                                 empty,
                                 none,
                                 Calls{"update"},
                                 record},
                      StatusCase{"WriteAddsWhenUpdateFindsNothing",
                                 "write",
                                 false,
                                 {},
                                 {},
                                 {},
                                 {},
                                 false,
                                 0,
                                 empty,
                                 none,
                                 Calls{"update", "add"},
                                 record},
                      StatusCase{"WriteAddFailsAfterNotFound",
                                 "write",
                                 false,
                                 {},
                                 {},
                                 status::duplicateItem,
                                 {},
                                 false,
                                 1,
                                 none,
                                 "Sleutelhanger opslaan mislukt (-25299).\n",
                                 Calls{"update", "add"},
                                 {}},
                      StatusCase{"WriteAddFailsWithNotFound",
                                 "write",
                                 false,
                                 {},
                                 {},
                                 status::itemNotFound,
                                 {},
                                 false,
                                 1,
                                 none,
                                 "Sleutelhanger opslaan mislukt (-25300).\n",
                                 Calls{"update", "add"},
                                 {}},
                      StatusCase{"WriteUpdateFailsLeavesItem",
                                 "write",
                                 true,
                                 {},
                                 status::interactionNotAllowed,
                                 {},
                                 {},
                                 false,
                                 1,
                                 none,
                                 "Sleutelhanger bijwerken mislukt (-25308).\n",
                                 Calls{"update"},
                                 stored},
                      StatusCase{"WriteUpdateFailsNeverAdds",
                                 "write",
                                 false,
                                 {},
                                 status::notAvailable,
                                 {},
                                 {},
                                 false,
                                 1,
                                 none,
                                 "Sleutelhanger bijwerken mislukt (-25291).\n",
                                 Calls{"update"},
                                 {}},
                      StatusCase{"WriteUpdateDuplicateIsNoNotFound",
                                 "write",
                                 true,
                                 {},
                                 status::duplicateItem,
                                 {},
                                 {},
                                 false,
                                 1,
                                 none,
                                 "Sleutelhanger bijwerken mislukt (-25299).\n",
                                 Calls{"update"},
                                 stored},
                      StatusCase{"DeleteRemovesTheItem",
                                 "delete",
                                 true,
                                 {},
                                 {},
                                 {},
                                 {},
                                 false,
                                 0,
                                 empty,
                                 none,
                                 Calls{"remove"},
                                 {}},
                      StatusCase{"DeleteOfNothingSucceeds",
                                 "delete",
                                 false,
                                 {},
                                 {},
                                 {},
                                 {},
                                 false,
                                 0,
                                 empty,
                                 none,
                                 Calls{"remove"},
                                 {}},
                      StatusCase{"DeleteFailsLeavesItem",
                                 "delete",
                                 true,
                                 {},
                                 {},
                                 {},
                                 status::authFailed,
                                 false,
                                 1,
                                 none,
                                 "Sleutelhanger verwijderen mislukt (-25293).\n",
                                 Calls{"remove"},
                                 stored},
                      StatusCase{"DeleteFailsInternal",
                                 "delete",
                                 true,
                                 {},
                                 {},
                                 {},
                                 status::internalComponent,
                                 false,
                                 1,
                                 none,
                                 "Sleutelhanger verwijderen mislukt (-2070).\n",
                                 Calls{"remove"},
                                 stored}),
    [](const auto &testCase) { return std::string(testCase.param.name); });

// Arguments that are refused: nothing is read, and the store is never asked.
class InvalidArguments : public ::testing::TestWithParam<std::vector<std::string_view>>
{
};

// The checks on bytesRead and on the calls together fix the order of work: arguments are judged
// before the first byte of input is read and before any store operation.
TEST_P(InvalidArguments, AreRefusedBeforeInputOrStore)
{
    MemoryStore store;
    // An item is present under the valid account, so a refused command that still wrote or deleted
    // would leave a visible difference.
    store.items[account] = {stored, itemLabel};
    const Outcome outcome = runWith(GetParam(), store);
    EXPECT_EQ(outcome.exit, 1);
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(outcome.error, "Ongeldige sleutelopdracht.\n");
    EXPECT_EQ(outcome.bytesRead, 0u);
    EXPECT_TRUE(store.calls.empty());
    // If the item had been removed, indexing would create a blank one, which still differs from
    // the expected data, so a deletion fails here as well.
    EXPECT_EQ(store.items[account].data, stored);
}

// The lists cover wrong counts, from no arguments at all to one too many, commands that differ in
// case or by a trailing space, and malformed accounts. "remove" is listed because it names a store
// operation while the command is "delete". The views point to literals and to the static account,
// so they stay valid until the tests run.
INSTANTIATE_TEST_SUITE_P(
    Lists, InvalidArguments,
    ::testing::Values(std::vector<std::string_view>{},
                      std::vector<std::string_view>{"velkora-keychain"},
                      std::vector<std::string_view>{"velkora-keychain", "write"},
                      std::vector<std::string_view>{"velkora-keychain", account},
                      std::vector<std::string_view>{"velkora-keychain", "write", account, "extra"},
                      std::vector<std::string_view>{"velkora-keychain", "WRITE", account},
                      std::vector<std::string_view>{"velkora-keychain", "Delete", account},
                      std::vector<std::string_view>{"velkora-keychain", "write ", account},
                      std::vector<std::string_view>{"velkora-keychain", "", account},
                      std::vector<std::string_view>{"velkora-keychain", "remove", account},
                      std::vector<std::string_view>{"velkora-keychain", "write", "token"},
                      std::vector<std::string_view>{"velkora-keychain", "delete", ""}));

TEST(Account, IsAUuidInTextualFormOnly)
{
    // Upper, lower and mixed case are accepted, and so is the UUID of only zeros: the form alone
    // counts, not the version or variant digits.
    for (const std::string_view text :
         {"6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b", "6F1C2A9E-3B4D-4E5F-8A7B-9C0D1E2F3A4B",
          "6f1C2a9E-3b4D-4e5F-8A7b-9c0D1e2F3a4B", "00000000-0000-0000-0000-000000000000"}) {
        EXPECT_TRUE(isAccount(text)) << text;
    }
    // Several texts are wrong in one respect only. The one containing "8a7b9-c0d1" has the right
    // 36 characters but a hyphen one place too far, and another has the right shape but a "g"
    // where a hexadecimal digit belongs. Braces, surrounding spaces and the urn prefix are
    // refused, not stripped.
    for (const std::string_view text :
         {"", "token", "6f1c2a9e3b4d4e5f8a7b9c0d1e2f3a4b", "{6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b}",
          " 6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b", "6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b ",
          "6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4", "6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b0",
          "6f1c2a9e-3b4d-4e5f-8a7b9-c0d1e2f3a4b", "6f1c2a9e_3b4d_4e5f_8a7b_9c0d1e2f3a4b",
          "6g1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b",
          "urn:uuid:6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b"}) {
        EXPECT_FALSE(isAccount(text)) << text;
    }
    // The explicit length is needed: built from the literal alone, the view would end before the
    // NUL and hold 35 characters, which only repeats the length test. With 36 the length is right
    // and the last character is what must be refused.
    EXPECT_FALSE(isAccount(std::string_view("6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4\0", 36)));
}

// Both spellings are valid accounts, and the tool passes them on as given. Were the case folded on
// the way, the second write would replace the first item.
TEST(Account, LetterCaseNamesAnotherItem)
{
    MemoryStore store;
    const std::string upper = "6F1C2A9E-3B4D-4E5F-8A7B-9C0D1E2F3A4B";
    EXPECT_EQ(runWith({"velkora-keychain", "write", account}, store, "{\"lower\":1}").exit, 0);
    EXPECT_EQ(runWith({"velkora-keychain", "write", upper}, store, "{\"upper\":1}").exit, 0);
    // Two items prove that the second write added instead of updating the first.
    EXPECT_EQ(store.items.size(), 2u);
    EXPECT_EQ(runWith({"velkora-keychain", "read", account}, store).output, "{\"lower\":1}");
    EXPECT_EQ(runWith({"velkora-keychain", "read", upper}, store).output, "{\"upper\":1}");
}

// Input that is not a record: refused with the one message, and the store never asked.
struct InputCase
{
    const char *name;
    // A std::string rather than a C string, because some inputs contain NUL bytes and must keep
    // their full length.
    std::string input;
};

class InvalidInput : public ::testing::TestWithParam<InputCase>
{
};

TEST_P(InvalidInput, IsRefusedWithoutTouchingTheStore)
{
    MemoryStore store;
    // Gives the account an item, so that unchanged data afterwards shows that a refused write also
    // leaves the old record in place.
    store.items[account] = {stored, itemLabel};
    const Outcome outcome =
        runWith({"velkora-keychain", "write", account}, store, GetParam().input);
    EXPECT_EQ(outcome.exit, 1);
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(outcome.error, "Ongeldige sleutelgegevens.\n");
    EXPECT_TRUE(store.calls.empty());
    EXPECT_EQ(store.items[account].data, stored);
    // Refused input is read up to one byte past the limit, never further.
    EXPECT_LE(outcome.bytesRead, maxRecordSize + 1);
}

// Zero repetitions give an empty string, which nested relies on for a depth of one.
std::string repeated(std::string_view part, std::size_t times)
{
    std::string result;
    for (std::size_t i = 0; i < times; ++i) {
        result += part;
    }
    return result;
}

// A valid object of exactly `size` bytes: {"p":"xxx…"}.
std::string objectOfSize(std::size_t size)
{
    // The text around the filler takes 8 bytes, 6 before it and 2 after, so a size of 20 gets 12
    // times x. The size must be at least 8, or the unsigned subtraction wraps.
    return "{\"p\":\"" + std::string(size - 8, 'x') + "\"}";
}

// Builds objects inside each other, counting the innermost {} as a level: depth 1 is {} and depth
// 3 is {"a":{"a":{}}}. The depth must be at least 1, because depth - 1 is unsigned.
std::string nested(std::size_t depth)
{
    return repeated("{\"a\":", depth - 1) + "{}" + repeated("}", depth - 1);
}

// The list is built at the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<InputCase> &invalidInputs()
{
    // Groups of refusals: JSON that is no object, broken or trailing text, extensions that lenient
    // parsers allow, bad encodings, and too much depth or size. Where a NUL occurs, the length is
    // given explicitly, as in RawNul with 9 bytes, since the literal would otherwise be cut there.
    // DeepWithinTheSizeLimit is balanced and 32006 bytes long, so its nesting is all that is wrong
    // with it, while DeepObjectsWithinTheSizeLimit never closes its 6500 objects.
    static const std::vector<InputCase> cases = {
        {"Empty", ""},
        {"OnlyWhiteSpace", " \n\t\r"},
        {"Array", "[]"},
        {"ArrayHoldingAnObject", "[{\"a\":1}]"},
        {"BareString", "\"token\""},
        {"Number", "42"},
        {"Null", "null"},
        {"True", "true"},
        {"Unclosed", "{\"a\":1"},
        {"TwoObjects", "{}{}"},
        {"TrailingText", "{} x"},
        {"TrailingComma", "{\"a\":1,}"},
        {"SingleQuotes", "{'a':1}"},
        {"UnquotedKey", "{a:1}"},
        {"Comment", "{/* note */\"a\":1}"},
        {"LineComment", "{\"a\":1}// note"},
        {"NotANumber", "{\"a\":NaN}"},
        {"Infinity", "{\"a\":Infinity}"},
        {"LeadingZero", "{\"a\":01}"},
        {"HexNumber", "{\"a\":0x1F}"},
        {"NumberTooLargeForADouble", "{\"a\":1e400}"},
        {"ByteOrderMark", "\xEF\xBB\xBF{}"},
        {"InvalidUtf8", "{\"a\":\"\xFF\xFE\"}"},
        {"OverlongUtf8", "{\"a\":\"\xC0\xAF\"}"},
        {"Utf16Surrogate", "{\"a\":\"\xED\xA0\x80\"}"},
        {"LoneEscapedSurrogate", "{\"a\":\"\\uD800\"}"},
        {"BadEscape", "{\"a\":\"\\x41\"}"},
        {"RawControlCharacter", std::string("{\"a\":\"\x01\"}")},
        {"RawNul", std::string("{\"a\":\"\0\"}", 9)},
        {"NulAfterObject", std::string("{}\0", 3)},
        {"Binary", std::string("\x00\x01\x02\xFF\xFE\x7F{}", 8)},
        {"DeepArrays", repeated("[", 100000)},
        {"DeepObjects", repeated("{\"a\":", 20000)},
        {"DeepObjectsWithinTheSizeLimit", repeated("{\"a\":", 6500)},
        {"DeepWithinTheSizeLimit", "{\"a\":" + repeated("[", 16000) + repeated("]", 16000) + "}"},
        {"NestedOneLevelTooDeep", nested(maxRecordDepth + 1)},
        {"OneByteOverTheLimit", objectOfSize(maxRecordSize + 1)},
        {"FarOverTheLimit", objectOfSize(1 << 20)},
    };
    return cases;
}

// The generator takes each case's own name, so a failure is reported by what is wrong with the
// input rather than by its index.
INSTANTIATE_TEST_SUITE_P(Inputs, InvalidInput, ::testing::ValuesIn(invalidInputs()),
                         [](const auto &testCase) { return std::string(testCase.param.name); });

// The inputs are ones that parsing and serialising again would alter: white space, a repeated key,
// escapes beside the characters they stand for, and an integer of 23 digits. The last two lie
// exactly on the depth and size limits, the accepted side of the cases refused above.
TEST(ValidInput, IsStoredByteForByte)
{
    for (const std::string &input :
         {std::string("{}"), std::string(" {\n\t\"z\" : 1 ,\r\n \"a\" : [ true , null ] }\n\n"),
          std::string("{\"b\":2,\"a\":1,\"b\":3}"),
          std::string("{\"naïef\":\"😀 \\u00e9\\ud83d\\ude00 \\\"\\\\\\/\\b\\f\\n\\r\\t\"}"),
          std::string("{\"n\":[-0,1.5e-3,1E+2,12345678901234567890123]}"), nested(maxRecordDepth),
          objectOfSize(maxRecordSize)}) {
        // A new store for each input means that each write adds an item, and no earlier record can
        // be mistaken for the new one.
        MemoryStore store;
        const Outcome outcome = runWith({"velkora-keychain", "write", account}, store, input);
        // Only the first 80 bytes go into a failure message, because the input at the size limit
        // would flood the log.
        EXPECT_EQ(outcome.exit, 0) << input.substr(0, 80);
        EXPECT_EQ(outcome.output, "{}\n");
        EXPECT_EQ(outcome.error, "");
        EXPECT_EQ(store.items[account].data, input);
        // Completes the round trip: the read answers with the same bytes, adding no newline of its
        // own even where the input lacks one.
        EXPECT_EQ(runWith({"velkora-keychain", "read", account}, store).output, input);
    }
}

// The reader gives one byte per call, so a short read must not be taken for the end; only a result
// of 0 means that.
TEST(ValidInput, IsReadToItsEndHoweverItArrives)
{
    MemoryStore store;
    // The largest accepted size also checks that the byte limit holds for the total and not for a
    // single read.
    const std::string input = objectOfSize(maxRecordSize);
    const Outcome outcome = runWith({"velkora-keychain", "write", account}, store, input, 1);
    EXPECT_EQ(outcome.exit, 0);
    EXPECT_EQ(outcome.bytesRead, input.size());
    EXPECT_EQ(store.items[account].data, input);
}

// Calls run directly, because the reader in runWith never fails. A read error ends in the same
// message as malformed input, and the store is not asked.
TEST(InputThatCannotBeRead, IsInvalidData)
{
    MemoryStore store;
    int reads = 0;
    const Reader failing = [&](std::span<unsigned char>) -> std::ptrdiff_t {
        ++reads;
        // A negative count signals failure, as opposed to 0 for the end of the input.
        return -1;
    };
    std::string output;
    std::string error;
    const std::vector<std::string_view> arguments{"velkora-keychain", "write", account};
    const int exit = run(
        arguments, failing,
        [&](std::string_view bytes) {
            output += bytes;
            return true;
        },
        [&](std::string_view bytes) {
            error += bytes;
            return true;
        },
        store);
    EXPECT_EQ(exit, 1);
    // Exactly one call: the tool gives up at the first failure instead of trying again.
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(output, "");
    EXPECT_EQ(error, "Ongeldige sleutelgegevens.\n");
    EXPECT_TRUE(store.calls.empty());
}

// The store is empty, yet both commands succeed: reading or deleting an absent item is no error.
TEST(ReadAndDelete, NeverReadTheInput)
{
    for (const char *command : {"read", "delete"}) {
        MemoryStore store;
        const Outcome outcome = runWith({"velkora-keychain", command, account}, store);
        EXPECT_EQ(outcome.exit, 0) << command;
        // The default input is not empty, so a tool that read it would leave a count above zero
        // here.
        EXPECT_EQ(outcome.bytesRead, 0u) << command;
    }
}

// The store answers normally and only the output writer refuses the bytes. The run must then exit
// with 1, so that a caller does not take a lost answer for success.
TEST(AnswerThatCannotBeWritten, FailsTheRun)
{
    MemoryStore store;
    store.items[account] = {stored, itemLabel};
    const Reader noInput = [](std::span<unsigned char>) -> std::ptrdiff_t { return 0; };
    std::string error;
    const std::vector<std::string_view> arguments{"velkora-keychain", "read", account};
    const int exit = run(
        arguments, noInput, [](std::string_view) { return false; },
        [&](std::string_view bytes) {
            error += bytes;
            return true;
        },
        store);
    EXPECT_EQ(exit, 1);
    // No message accompanies this failure; the exit code alone reports it.
    EXPECT_EQ(error, "");
}

// The outermost object counts as a level, and arrays count the same as objects. With a limit of 3,
// {"a":[[]]} would be the deepest accepted text of this kind.
TEST(RecordCheck, LimitsNestingAtTheDocumentedDepth)
{
    EXPECT_TRUE(isRecord(nested(maxRecordDepth)));
    EXPECT_FALSE(isRecord(nested(maxRecordDepth + 1)));
    // One array fewer than the limit, since the enclosing object takes the first level; the next
    // check adds one array and must fail.
    const std::string arrays =
        "{\"a\":" + repeated("[", maxRecordDepth - 1) + repeated("]", maxRecordDepth - 1) + "}";
    EXPECT_TRUE(isRecord(arrays));
    EXPECT_FALSE(
        isRecord("{\"a\":" + repeated("[", maxRecordDepth) + repeated("]", maxRecordDepth) + "}"));
    // Depth is nesting, not count: many objects side by side are fine.
    EXPECT_TRUE(isRecord("{\"a\":[" + repeated("{},", 5000) + "{}]}"));
}

// Any argument list and any input, drawn at random from a fixed seed: the run ends with one of
// the documented answers, a refused run never reaches the store, and an accepted record is
// stored as received. nlohmann's own strict parse is the independent judge of the JSON.
TEST(RandomRuns, GiveOnlyDocumentedAnswers)
{
    // The constant seed repeats the same draws on each run, so a failing round can be reproduced.
    // The standard leaves the algorithm of uniform_int_distribution open, so another standard
    // library may draw other values.
    std::mt19937 generator(20240613);
    // Returns a number from 0 to bound - 1. The bound must be at least 1, because bound - 1 is
    // unsigned. All draws share one generator, so adding or moving a call changes everything drawn
    // after it.
    const auto below = [&](std::size_t bound) {
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(generator);
    };
    // Valid commands and accounts mixed with near misses, so that random lists are sometimes
    // accepted and often refused.
    const std::vector<std::string> words = {"read",   "write",
                                            "delete", "READ",
                                            "Write",  "",
                                            account,  "6F1C2A9E-3B4D-4E5F-8A7B-9C0D1E2F3A4B",
                                            "token",  "6f1c2a9e3b4d4e5f8a7b9c0d1e2f3a4b"};
    // All of these are valid records, so it is the edits below that make an input invalid. The "é"
    // takes two bytes in UTF-8, which a single edit can break apart.
    const std::vector<std::string> seeds = {record, "{}", "{\"a\":[1,{\"b\":null}],\"c\":\"é\"}",
                                            " { \"k\" : \"\\u00e9\" } "};
    // Counts only the write rounds. At least 2000 of them take place, and about a quarter of those
    // keep their seed unedited, which puts roughly 500 accepted records above the minimum of 300
    // asked for at the end.
    int accepted = 0;
    int refused = 0;
    for (int round = 0; round < 3000; ++round) {
        // From 0 to 4 words after the program name, so lists of the right length and of wrong
        // lengths both occur.
        std::vector<std::string> chosen(below(5));
        for (std::string &word : chosen) {
            word = words[below(words.size())];
        }
        // The views point into the strings of chosen, which must therefore stay unchanged until
        // the round ends.
        std::vector<std::string_view> arguments{"velkora-keychain"};
        arguments.insert(arguments.end(), chosen.begin(), chosen.end());
        // Two rounds in three are turned into a valid write, because a random list seldom is one
        // and the JSON check would otherwise get little exercise.
        if (round % 3 != 0) {
            arguments = {"velkora-keychain", "write", account};
        }

        std::string input = seeds[below(seeds.size())];
        // Makes 0 to 3 edits, each applied to the result of the one before.
        for (std::size_t edits = below(4); edits > 0; --edits) {
            // May equal the size, which means the position after the last byte. Inserting and
            // cutting accept that, while dropping and changing a byte need their own bounds check.
            // For an input already cut to nothing the bound is 1 and the position 0.
            const std::size_t at = below(input.size() + 1);
            switch (below(4)) {
            case 0: // insert a random byte
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(at),
                             static_cast<char>(below(256)));
                break;
            case 1: // drop a byte
                if (at < input.size()) {
                    input.erase(at, 1);
                }
                break;
            case 2: // change a byte
                if (at < input.size()) {
                    input[at] = static_cast<char>(below(256));
                }
                break;
            default: // cut the input short
                // Never lengthens the input, as the position is at most its size.
                input.resize(at);
            }
        }

        MemoryStore store;
        const Outcome outcome = runWith(arguments, store, input);
        // States the rule for arguments a second time, apart from the tool, though it shares
        // isAccount. The size is tested first so that the two indexes exist.
        const bool validCommand =
            arguments.size() == 3 && isAccount(arguments[2]) &&
            (arguments[1] == "read" || arguments[1] == "write" || arguments[1] == "delete");
        if (!validCommand) {
            EXPECT_EQ(outcome.exit, 1);
            EXPECT_EQ(outcome.error, "Ongeldige sleutelopdracht.\n");
            EXPECT_TRUE(store.calls.empty());
            continue;
        }
        // The store is new and empty in each round, so a read finds nothing and a delete has
        // nothing to remove, and both give the same answer.
        if (arguments[1] != "write") {
            EXPECT_EQ(outcome.exit, 0);
            EXPECT_EQ(outcome.output, "{}\n");
            continue;
        }
        // The final false makes a syntax error yield a discarded value instead of an exception;
        // nullptr means no callback.
        const nlohmann::json parsed = nlohmann::json::parse(input, nullptr, false);
        // The parser is more lenient than the tool in two respects: it takes a NUL byte for the
        // end of the input and skips a leading byte order mark. Both are excluded here, or an
        // input such as {} followed by a NUL would be judged a record while the tool refuses it.
        const bool judgedRecord = !parsed.is_discarded() && parsed.is_object() &&
                                  input.find('\0') == std::string::npos &&
                                  !input.starts_with("\xEF\xBB\xBF");
        // Compares in both directions: accepting what the judge refuses fails just as refusing
        // what it accepts. PrintToString escapes unprintable bytes, so the failing input can be
        // copied from the log.
        EXPECT_EQ(outcome.exit == 0, judgedRecord) << ::testing::PrintToString(input);
        if (outcome.exit == 0) {
            ++accepted;
            EXPECT_EQ(outcome.output, "{}\n");
            EXPECT_EQ(store.items[std::string(arguments[2])].data, input);
        } else {
            ++refused;
            EXPECT_EQ(outcome.output, "");
            EXPECT_EQ(outcome.error, "Ongeldige sleutelgegevens.\n");
            // Even for an input only one byte away from a valid record, the check comes before the
            // first store operation.
            EXPECT_TRUE(store.calls.empty());
        }
    }
    // Both ways were taken often enough to mean something.
    EXPECT_GT(accepted, 300);
    EXPECT_GT(refused, 300);
}

} // namespace
} // namespace velkora::keychain::testing
