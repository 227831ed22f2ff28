// The tests' own look at the Secret Service, through libsecret and not through the tool: what is
// stored for an account, and clearing up after a test.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace velkora::keychain::testing {

// A new random account (a version 4 UUID in lower case), so tests may run side by side.
std::string freshAccount();
std::string upperCase(std::string text);

// Succeeds when a Secret Service answers on the session bus with an unlocked default collection;
// otherwise says why, and how the tests are meant to be run.
::testing::AssertionResult secretServiceReady();

struct StoredItem
{
    std::string label;
    std::string data;
    std::string service;
    std::string account;
    std::string schema;
};

// Every item of ours stored for `account`, with its secret.
std::vector<StoredItem> storedItems(const std::string &account);
// Gives the item(s) of `account` another label, as a user could in a keyring manager.
void relabel(const std::string &account, const std::string &label);
// Stores an item under the same service and account attributes but another schema, as another
// program (or secret-tool) would; answers whether it worked.
bool storeForeignItem(const std::string &account, const std::string &data);
// The data of that foreign item, or "" when there is none.
std::string foreignItemData(const std::string &account);
// Removes every item for `account`, ours and foreign.
void removeItems(const std::string &account);

} // namespace velkora::keychain::testing
