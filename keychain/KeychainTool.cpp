// velkora-keychain's commands: read, write and delete of one account's record.
#include "KeychainTool.h"

#include "KeychainRecord.h"

#include <array>
#include <string>

namespace velkora::keychain {
namespace {

constexpr std::string_view invalidCommand = "Ongeldige sleutelopdracht.";
constexpr std::string_view invalidData = "Ongeldige sleutelgegevens.";
constexpr std::string_view readFailed = "Sleutelhanger niet beschikbaar (";
constexpr std::string_view addFailed = "Sleutelhanger opslaan mislukt (";
constexpr std::string_view updateFailed = "Sleutelhanger bijwerken mislukt (";
constexpr std::string_view deleteFailed = "Sleutelhanger verwijderen mislukt (";
// The answer of every success that returns no stored record.
constexpr std::string_view emptyRecord = "{}\n";
// The tool's only command lines without an account: each alone after the program's name.
constexpr std::string_view usage =
    "Usage: velkora-keychain read   ACCOUNT\n"
    "       velkora-keychain write  ACCOUNT < record.json\n"
    "       velkora-keychain delete ACCOUNT\n"
    "       velkora-keychain --help | --version\n"
    "\n"
    "Keeps one JSON record per account (a UUID) in the secret store, under the service\n"
    "nl.ostrandhaus.velkora.internet. The Velkora server runs it; see velkora-keychain(1).\n";
constexpr std::string_view version = "velkora-keychain " VELKORA_VERSION "\n";

struct Context
{
    const std::string &account;
    const Reader &input;
    const Writer &output;
    const Writer &error;
    Store &store;
};

// Every failure ends here: one line on the error stream, nothing on the output, status 1.
int fail(const Context &context, std::string_view message)
{
    std::string line(message);
    line += '\n';
    context.error(line);
    return 1;
}

int fail(const Context &context, std::string_view message, Status status)
{
    std::string line(message);
    line += std::to_string(status);
    line += ").";
    return fail(context, line);
}

int answer(const Context &context, std::string_view bytes)
{
    // An answer that cannot be delivered is no success, though there is no one to tell.
    return context.output(bytes) ? 0 : 1;
}

int readRecord(const Context &context)
{
    std::optional<SecretBytes> data;
    const Status found = context.store.copyMatching(context.account, data);
    if (found == status::itemNotFound) {
        return answer(context, emptyRecord);
    }
    if (found != status::success || !data) {
        return fail(context, readFailed, found);
    }
    return answer(context, data->text());
}

// Reads the whole input into `record`, but stops at the first byte past the size limit: the
// rest could be endless, and the input is refused either way.
bool readInput(const Reader &input, SecretBytes &record)
{
    std::size_t size = 0;
    while (size < record.capacity()) {
        const std::ptrdiff_t count =
            input(std::span(record.data() + size, record.capacity() - size));
        if (count < 0) {
            return false;
        }
        if (count == 0) {
            break;
        }
        size += static_cast<std::size_t>(count);
    }
    record.resize(size);
    return true;
}

int writeRecord(const Context &context)
{
    SecretBytes record(maxRecordSize + 1);
    if (!readInput(context.input, record) || record.size() > maxRecordSize ||
        !isRecord(record.text())) {
        return fail(context, invalidData);
    }
    // The parse only checked the input; the bytes as received are what is stored. Update comes
    // first so that an existing item is never deleted and created anew.
    const Status updated = context.store.update(context.account, record.bytes());
    if (updated == status::success) {
        return answer(context, emptyRecord);
    }
    if (updated != status::itemNotFound) {
        return fail(context, updateFailed, updated);
    }
    const Status added = context.store.add(context.account, record.bytes());
    if (added != status::success) {
        return fail(context, addFailed, added);
    }
    return answer(context, emptyRecord);
}

int deleteRecord(const Context &context)
{
    const Status removed = context.store.remove(context.account);
    if (removed != status::success && removed != status::itemNotFound) {
        return fail(context, deleteFailed, removed);
    }
    return answer(context, emptyRecord);
}

struct Command
{
    std::string_view name;
    int (*run)(const Context &);
};

constexpr std::array commands{
    Command{"read", readRecord},
    Command{"write", writeRecord},
    Command{"delete", deleteRecord},
};

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

bool isAccount(std::string_view text)
{
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !isHexDigit(text[i])) {
            return false;
        }
    }
    return true;
}

int run(std::span<const std::string_view> arguments, const Reader &input, const Writer &output,
        const Writer &error, Store &store)
{
    if (arguments.size() == 2 && (arguments[1] == "--help" || arguments[1] == "--version")) {
        return output(arguments[1] == "--help" ? usage : version) ? 0 : 1;
    }
    const Command *command = nullptr;
    if (arguments.size() == 3) {
        for (const Command &candidate : commands) {
            if (candidate.name == arguments[1]) {
                command = &candidate;
            }
        }
    }
    // The account is kept exactly as given: letter case names different items.
    const std::string account(arguments.size() == 3 ? arguments[2] : std::string_view());
    const Context context{account, input, output, error, store};
    if (!command || !isAccount(account)) {
        return fail(context, invalidCommand);
    }
    return command->run(context);
}

} // namespace velkora::keychain
