// MemoryStore: the keychain's item semantics over a map, with statuses on demand.
#include "MemoryStore.h"

namespace velkora::keychain::testing {
namespace {

// Stands in for a real store: an operation first logs its name, then answers a forced status if
// one is set, and only then looks in the map. A forced failure therefore still shows in calls,
// while the items stay as they were.
std::string textOf(std::span<const unsigned char> data)
{
    return {reinterpret_cast<const char *>(data.data()), data.size()};
}

} // namespace

Status MemoryStore::copyMatching(const std::string &account, std::optional<SecretBytes> &data)
{
    calls.emplace_back("copyMatching");
    if (copyStatus) {
        return *copyStatus;
    }
    const auto item = items.find(account);
    if (item == items.end()) {
        return status::itemNotFound;
    }
    // When this is skipped, data stays as the caller passed it although the status says success.
    if (!copyWithoutData) {
        data.emplace(item->second.data.data(), item->second.data.size());
    }
    return status::success;
}

Status MemoryStore::update(const std::string &account, std::span<const unsigned char> data)
{
    calls.emplace_back("update");
    if (updateStatus) {
        return *updateStatus;
    }
    const auto item = items.find(account);
    if (item == items.end()) {
        return status::itemNotFound;
    }
    // Assigns the data alone, so the item keeps its label.
    item->second.data = textOf(data);
    return status::success;
}

Status MemoryStore::add(const std::string &account, std::span<const unsigned char> data)
{
    calls.emplace_back("add");
    if (addStatus) {
        return *addStatus;
    }
    // Assigning through the map would overwrite silently, so a second add is stopped here and the
    // first data stays.
    if (items.contains(account)) {
        return status::duplicateItem;
    }
    items[account] = Item{textOf(data), itemLabel};
    return status::success;
}

Status MemoryStore::remove(const std::string &account)
{
    calls.emplace_back("remove");
    if (removeStatus) {
        return *removeStatus;
    }
    return items.erase(account) ? status::success : status::itemNotFound;
}

} // namespace velkora::keychain::testing
