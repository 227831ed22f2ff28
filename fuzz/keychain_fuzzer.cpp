// velkora-keychain's command line and standard input against the store in memory.
// Input: the arguments after the program name, one a line NUL the store's set-up, one a line NUL
// standard input (the rest, NUL bytes included). The set-up: "copy|update|add|remove STATUS"
// (that operation answers STATUS), "nodata" (a found item comes without data), "empty" (no item
// stored beforehand), "chunk N" (the input arrives N bytes at a time), "readerror N" (reading
// fails after N bytes), "pad N" (N spaces follow the input: records near the size limit without
// inputs that large, which would slow every mutation down), "nooutput" (the answer cannot be
// written).
#include "FuzzInput.h"

#include "KeychainRecord.h"
#include "KeychainTool.h"
#include "MemoryStore.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <string>
#include <vector>

using namespace velkora::keychain;

namespace {

constexpr std::string_view storedAccount = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view storedRecord = R"({"tunnelToken":"old"})";

std::vector<std::string_view> lines(std::string_view text)
{
    std::vector<std::string_view> result;
    for (;;) {
        const std::size_t end = text.find('\n');
        result.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            return result;
        text.remove_prefix(end + 1);
    }
}

std::optional<long long> number(std::string_view text)
{
    long long value = 0;
    const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (code != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

struct SetUp
{
    bool stored = true;
    std::size_t chunk = 0;
    std::optional<std::size_t> readErrorAfter;
    std::size_t padding = 0;
    bool outputFails = false;
};

SetUp setUp(std::string_view text, testing::MemoryStore &store)
{
    SetUp result;
    for (const std::string_view line : lines(text)) {
        const std::size_t space = line.find(' ');
        const std::string_view word = line.substr(0, space);
        const std::optional<long long> value =
            space == std::string_view::npos ? std::nullopt : number(line.substr(space + 1));
        const auto status = [&]() -> std::optional<Status> {
            if (value && *value >= INT32_MIN && *value <= INT32_MAX)
                return Status(*value);
            return std::nullopt;
        };
        if (word == "copy")
            store.copyStatus = status();
        else if (word == "update")
            store.updateStatus = status();
        else if (word == "add")
            store.addStatus = status();
        else if (word == "remove")
            store.removeStatus = status();
        else if (word == "nodata")
            store.copyWithoutData = true;
        else if (word == "empty")
            result.stored = false;
        else if (word == "nooutput")
            result.outputFails = true;
        else if (word == "chunk" && value && *value > 0)
            result.chunk = std::size_t(*value);
        else if (word == "readerror" && value && *value >= 0)
            result.readErrorAfter = std::size_t(*value);
        else if (word == "pad" && value && *value >= 0 && *value <= 2 * long(maxRecordSize))
            result.padding = std::size_t(*value);
    }
    return result;
}

// A record by the slower reading: a whole JSON document, an object, at most maxRecordDepth deep.
std::size_t depth(const nlohmann::json &value)
{
    if (!value.is_structured())
        return 0;
    std::size_t deepest = 0;
    for (const auto &member : value)
        deepest = std::max(deepest, depth(member));
    return deepest + 1;
}

bool referenceRecord(std::string_view bytes)
{
    if (bytes.size() > maxRecordSize || bytes.starts_with("\xEF\xBB\xBF") ||
        bytes.find('\0') != std::string_view::npos)
        return false;
    const nlohmann::json value = nlohmann::json::parse(bytes, nullptr, false);
    return !value.is_discarded() && value.is_object() && depth(value) <= maxRecordDepth;
}

bool same(const std::map<std::string, testing::MemoryStore::Item> &a,
          const std::map<std::string, testing::MemoryStore::Item> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto &x, const auto &y) {
        return x.first == y.first && x.second.data == y.second.data &&
               x.second.label == y.second.label;
    });
}

std::string failure(std::string_view message, Status status)
{
    return std::string(message) + std::to_string(status) + ").\n";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto input = fuzz::parts(data, size, 3);
    std::vector<std::string_view> arguments{"velkora-keychain"};
    for (const std::string_view argument : lines(input[0]))
        arguments.push_back(argument);
    testing::MemoryStore store;
    const SetUp options = setUp(input[1], store);
    const std::string stdinBytes = std::string(input[2]) + std::string(options.padding, ' ');
    if (options.stored)
        store.items[std::string(storedAccount)] = {std::string(storedRecord), itemLabel};
    const auto itemsBefore = store.items;

    std::size_t offered = 0;
    int reads = 0;
    const Reader reader = [&](std::span<unsigned char> buffer) -> std::ptrdiff_t {
        ++reads;
        if (options.readErrorAfter && offered >= *options.readErrorAfter)
            return -1;
        std::size_t count = std::min(buffer.size(), stdinBytes.size() - offered);
        if (options.chunk)
            count = std::min(count, options.chunk);
        if (options.readErrorAfter)
            count = std::min(count, *options.readErrorAfter - offered);
        std::copy_n(stdinBytes.data() + offered, count, buffer.data());
        offered += count;
        return std::ptrdiff_t(count);
    };
    std::string output;
    std::string error;
    const Writer toOutput = [&](std::string_view bytes) {
        output += bytes;
        return !options.outputFails;
    };
    const Writer toError = [&](std::string_view bytes) {
        error += bytes;
        return true;
    };

    const int code = run(arguments, reader, toOutput, toError, store);

    // Exit status 0 with an answer and nothing on the error stream, or 1 with one line there
    // and nothing on the output, or 1 with nothing on the error stream when the answer could not
    // be written.
    FUZZ_CHECK(code == 0 || code == 1);
    const bool undelivered = code == 1 && options.outputFails && error.empty() && !output.empty();
    if (code == 0) {
        FUZZ_CHECK(error.empty() && !options.outputFails);
    } else if (!undelivered) {
        FUZZ_CHECK(output.empty());
        FUZZ_CHECK(!error.empty() && error.find('\n') == error.size() - 1);
    }
    // An answer, delivered or not: exit status 0 unless it could not be written.
    const auto answered = [&](std::string_view expected) {
        return output == expected && error.empty() && code == (options.outputFails ? 1 : 0);
    };

    // "--help" or "--version" alone: the usage or the version line, never the input or the store.
    if (arguments.size() == 2 && (arguments[1] == "--help" || arguments[1] == "--version")) {
        FUZZ_CHECK(reads == 0 && store.calls.empty() && same(store.items, itemsBefore));
        FUZZ_CHECK(output.starts_with(arguments[1] == "--help" ? "Usage: velkora-keychain "
                                                               : "velkora-keychain "));
        // Status 0 and nothing on the error stream; the version is one line.
        FUZZ_CHECK(answered(output));
        FUZZ_CHECK(arguments[1] == "--help" || output.find('\n') == output.size() - 1);
        return 0;
    }
    const std::string_view command = arguments.size() == 3 ? arguments[1] : std::string_view();
    const bool known = command == "read" || command == "write" || command == "delete";
    bool account = arguments.size() == 3 && arguments[2].size() == 36;
    for (std::size_t i = 0; account && i < 36; ++i) {
        const char c = arguments[2][i];
        account = (i == 8 || i == 13 || i == 18 || i == 23)
                      ? c == '-'
                      : std::isxdigit(static_cast<unsigned char>(c)) != 0;
    }
    FUZZ_CHECK(isAccount(arguments.size() == 3 ? arguments[2] : "") == account);
    if (!known || !account) {
        // A bad command line touches neither the input nor the store.
        FUZZ_CHECK(code == 1 && error == "Ongeldige sleutelopdracht.\n");
        FUZZ_CHECK(reads == 0 && store.calls.empty() && same(store.items, itemsBefore));
        return 0;
    }
    const std::string name(arguments[2]);
    const bool existed = itemsBefore.contains(name);

    if (command == "read") {
        FUZZ_CHECK(reads == 0);
        FUZZ_CHECK(store.calls == std::vector<std::string>{"copyMatching"});
        FUZZ_CHECK(same(store.items, itemsBefore));
        const Status found =
            store.copyStatus.value_or(existed ? status::success : status::itemNotFound);
        if (found == status::itemNotFound)
            FUZZ_CHECK(answered("{}\n"));
        else if (found != status::success || store.copyStatus || store.copyWithoutData)
            FUZZ_CHECK(error == failure("Sleutelhanger niet beschikbaar (", found));
        else
            FUZZ_CHECK(answered(itemsBefore.at(name).data));
        return 0;
    }

    if (command == "delete") {
        FUZZ_CHECK(reads == 0);
        FUZZ_CHECK(store.calls == std::vector<std::string>{"remove"});
        const Status removed = store.removeStatus.value_or(status::success);
        if (removed == status::success || removed == status::itemNotFound) {
            FUZZ_CHECK(answered("{}\n"));
            FUZZ_CHECK(store.removeStatus || !store.items.contains(name));
        } else {
            FUZZ_CHECK(error == failure("Sleutelhanger verwijderen mislukt (", removed));
            FUZZ_CHECK(same(store.items, itemsBefore));
        }
        return 0;
    }

    // write: the input is read up to one byte past the limit, and never further.
    FUZZ_CHECK(offered <= maxRecordSize + 1);
    const bool readFailed = options.readErrorAfter &&
                            *options.readErrorAfter <= stdinBytes.size() &&
                            *options.readErrorAfter <= maxRecordSize;
    const bool record = referenceRecord(stdinBytes);
    if (stdinBytes.size() <= maxRecordSize)
        FUZZ_CHECK(isRecord(stdinBytes) == record);
    const bool valid = !readFailed && offered == stdinBytes.size() && record;
    if (!valid) {
        FUZZ_CHECK(code == 1 && error == "Ongeldige sleutelgegevens.\n");
        FUZZ_CHECK(store.calls.empty() && same(store.items, itemsBefore));
        return 0;
    }
    const Status updated =
        store.updateStatus.value_or(existed ? status::success : status::itemNotFound);
    if (updated == status::success) {
        FUZZ_CHECK(store.calls == std::vector<std::string>{"update"});
        FUZZ_CHECK(answered("{}\n"));
        // The record is stored byte for byte as it came.
        FUZZ_CHECK(store.updateStatus || store.items.at(name).data == stdinBytes);
        return 0;
    }
    if (updated != status::itemNotFound) {
        FUZZ_CHECK(store.calls == std::vector<std::string>{"update"});
        FUZZ_CHECK(error == failure("Sleutelhanger bijwerken mislukt (", updated));
        FUZZ_CHECK(same(store.items, itemsBefore));
        return 0;
    }
    FUZZ_CHECK((store.calls == std::vector<std::string>{"update", "add"}));
    const Status added =
        store.addStatus.value_or(existed ? status::duplicateItem : status::success);
    if (added == status::success) {
        FUZZ_CHECK(answered("{}\n"));
        FUZZ_CHECK(store.addStatus || (store.items.at(name).data == stdinBytes &&
                                       store.items.at(name).label == itemLabel));
    } else {
        FUZZ_CHECK(error == failure("Sleutelhanger opslaan mislukt (", added));
        FUZZ_CHECK(same(store.items, itemsBefore));
    }
    return 0;
}
