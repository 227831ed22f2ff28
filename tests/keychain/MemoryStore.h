// A store in memory for the tests: it keeps items like the keychain does, and can be told to
// answer any status for any operation, which a real store cannot be made to do at will.
#pragma once

#include "Store.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velkora::keychain::testing {

class MemoryStore final : public Store
{
  public:
    struct Item
    {
        std::string data;
        std::string label;
    };

    Status copyMatching(const std::string &account, std::optional<SecretBytes> &data) override;
    Status update(const std::string &account, std::span<const unsigned char> data) override;
    Status add(const std::string &account, std::span<const unsigned char> data) override;
    Status remove(const std::string &account) override;

    // The items, by account.
    std::map<std::string, Item> items;
    // When set, the operation answers this status and changes nothing.
    std::optional<Status> copyStatus, updateStatus, addStatus, removeStatus;
    // A successful copyMatching hands back no data.
    bool copyWithoutData = false;
    // Every operation called, in order: "copyMatching", "update", "add", "remove".
    std::vector<std::string> calls;
};

} // namespace velkora::keychain::testing
