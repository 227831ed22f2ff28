// The secret store behind velkora-keychain: the keychain's four item operations, for the one
// generic-password item of an account. Each platform has its own store (the Security framework
// on Apple platforms, the Secret Service elsewhere); the tests add one in memory.
#pragma once

#include "KeychainItem.h"
#include "SecretBytes.h"

#include <memory>
#include <optional>
#include <span>
#include <string>

namespace velkora::keychain {

// Every operation finds the item by its service (itemService) and account attributes and answers
// a keychain result code: status::success, status::itemNotFound when no item matched, or the
// failure as it came.
class Store
{
  public:
    virtual ~Store() = default;

    // SecItemCopyMatching, one item, with its data. On success `data` holds the item's bytes,
    // unless the store answered without data.
    virtual Status copyMatching(const std::string &account, std::optional<SecretBytes> &data) = 0;
    // SecItemUpdate: replaces the data of the existing item and nothing else.
    virtual Status update(const std::string &account, std::span<const unsigned char> data) = 0;
    // SecItemAdd: creates the item with the data, the label and the store's accessibility.
    virtual Status add(const std::string &account, std::span<const unsigned char> data) = 0;
    // SecItemDelete.
    virtual Status remove(const std::string &account) = 0;
};

// The store of the platform the program was built for. Making it touches nothing: the store is
// first reached by the first operation.
std::unique_ptr<Store> makePlatformStore();

} // namespace velkora::keychain
