// SecretServiceSupport: libsecret calls of the tests' own.
#include "SecretServiceSupport.h"

#include "KeychainItem.h"
#include "SecretServiceStore.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace velkora::keychain::testing {
namespace {

// Gives the tests a view of the store that does not pass through the code under test. Items are
// stored, read, relabelled and cleared with libsecret's blocking calls, and the schema decides
// whose items are meant. secretServiceReady reports why a store cannot be used; the other helpers
// drop libsecret's errors, so it has to pass first. service gives out a reference to libsecret's
// shared proxy and attributesFor a new table, and the calling helper releases both.
SecretService *service()
{
    return secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
}

// A schema of somebody else's with the same two attributes.
const SecretSchema *foreignSchema()
{
    // The attributes match those of the tool's own items, so the schema name is what keeps the two
    // apart. The entry with a null name ends the list.
    static const SecretSchema schema = {
        "org.example.Foreign",
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

// The arguments after the schema are pairs of name and value, closed by nullptr. The texts are
// copied, so the table can outlive account.
GHashTable *attributesFor(const SecretSchema *schema, const std::string &account)
{
    return secret_attributes_build(schema, "service", itemService, "account", account.c_str(),
                                   nullptr);
}

// A missing attribute gives an empty text, so a test fails on its comparison and not on a null
// pointer.
std::string attribute(GHashTable *attributes, const char *name)
{
    const auto *value = static_cast<const char *>(g_hash_table_lookup(attributes, name));
    return value ? value : "";
}

} // namespace

// Makes a random UUID of 36 characters: hyphens come before digits 8, 12, 16 and 20, which gives
// groups of 8, 4, 4, 4 and 12. Digit 16 keeps its low two bits under a fixed 8, so it ends up as
// 8, 9, a or b: a random 13 has low bits 1 and becomes 9.
std::string freshAccount()
{
    // Seeded once per process, so later calls carry on the sequence instead of starting it again.
    static std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<unsigned> nibble(0, 15);
    std::string text;
    for (int i = 0; i < 32; ++i) {
        unsigned digit = nibble(generator);
        if (i == 12) {
            digit = 4; // version 4
        } else if (i == 16) {
            digit = 8 | (digit & 3); // RFC 4122 variant
        }
        if (i == 8 || i == 12 || i == 16 || i == 20) {
            text += '-';
        }
        text += "0123456789abcdef"[digit];
    }
    return text;
}

std::string upperCase(std::string text)
{
    // The parameter is unsigned because std::toupper is undefined for negative values other than
    // EOF. Digits and hyphens pass unchanged.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

::testing::AssertionResult secretServiceReady()
{
    const char *bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !*bus) {
        return ::testing::AssertionFailure()
               << "DBUS_SESSION_BUS_ADDRESS is not set: these tests need a Secret Service on a "
                  "session bus. Run them inside scripts/with-secret-store.sh, for example "
                  "scripts/with-secret-store.sh ctest --test-dir build -R keychain";
    }
    GError *error = nullptr;
    SecretService *secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!secrets) {
        ::testing::AssertionResult failure = ::testing::AssertionFailure()
                                             << "no Secret Service on " << bus << ": "
                                             << (error ? error->message : "unknown failure");
        // The message has been copied into the failure by now, so the error can be freed.
        g_clear_error(&error);
        return failure;
    }
    SecretCollection *collection = secret_collection_for_alias_sync(
        secrets, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    g_object_unref(secrets);
    // A null collection without an error means that no default is set, which is why error may be
    // null here.
    if (!collection) {
        ::testing::AssertionResult failure = ::testing::AssertionFailure()
                                             << "the Secret Service has no default collection: "
                                             << (error ? error->message : "none set");
        g_clear_error(&error);
        return failure;
    }
    const bool locked = secret_collection_get_locked(collection);
    g_object_unref(collection);
    if (locked) {
        return ::testing::AssertionFailure() << "the default collection is locked";
    }
    return ::testing::AssertionSuccess();
}

std::vector<StoredItem> storedItems(const std::string &account)
{
    std::vector<StoredItem> result;
    SecretService *secrets = service();
    GHashTable *attributes = attributesFor(itemSchema(), account);
    // Without SECRET_SEARCH_ALL a single match would come back and a duplicate would go unseen;
    // without SECRET_SEARCH_LOAD_SECRETS the items could arrive without their data.
    GList *items = secret_service_search_sync(
        secrets, itemSchema(), attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        nullptr);
    for (GList *entry = items; entry; entry = entry->next) {
        SecretItem *item = SECRET_ITEM(entry->data);
        StoredItem stored;
        gchar *label = secret_item_get_label(item);
        stored.label = label ? label : "";
        g_free(label);
        if (SecretValue *value = secret_item_get_secret(item)) {
            gsize length = 0;
            const gchar *bytes = secret_value_get(value, &length);
            // The length is passed on because the data may hold zero bytes, and the copy comes
            // before the unref that may free them.
            stored.data.assign(bytes, length);
            secret_value_unref(value);
        }
        GHashTable *itemAttributes = secret_item_get_attributes(item);
        stored.service = attribute(itemAttributes, "service");
        stored.account = attribute(itemAttributes, "account");
        stored.schema = attribute(itemAttributes, "xdg:schema");
        g_hash_table_unref(itemAttributes);
        result.push_back(stored);
    }
    // Releases the list and its reference to each item; an empty result is a null list, which GLib
    // accepts.
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attributes);
    g_object_unref(secrets);
    return result;
}

void relabel(const std::string &account, const std::string &label)
{
    SecretService *secrets = service();
    GHashTable *attributes = attributesFor(itemSchema(), account);
    GList *items = secret_service_search_sync(secrets, itemSchema(), attributes, SECRET_SEARCH_ALL,
                                              nullptr, nullptr);
    for (GList *entry = items; entry; entry = entry->next) {
        secret_item_set_label_sync(SECRET_ITEM(entry->data), label.c_str(), nullptr, nullptr);
    }
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attributes);
    g_object_unref(secrets);
}

bool storeForeignItem(const std::string &account, const std::string &data)
{
    SecretService *secrets = service();
    GHashTable *attributes = attributesFor(foreignSchema(), account);
    SecretValue *value =
        secret_value_new(data.data(), static_cast<gssize>(data.size()), "application/octet-stream");
    const bool stored =
        secret_service_store_sync(secrets, foreignSchema(), attributes, SECRET_COLLECTION_DEFAULT,
                                  "Foreign", value, nullptr, nullptr);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    g_object_unref(secrets);
    return stored;
}

// An empty text means either that there is no foreign item or that it holds no data.
std::string foreignItemData(const std::string &account)
{
    SecretService *secrets = service();
    GHashTable *attributes = attributesFor(foreignSchema(), account);
    SecretValue *value =
        secret_service_lookup_sync(secrets, foreignSchema(), attributes, nullptr, nullptr);
    std::string data;
    if (value) {
        gsize length = 0;
        const gchar *bytes = secret_value_get(value, &length);
        data.assign(bytes, length);
        secret_value_unref(value);
    }
    g_hash_table_unref(attributes);
    g_object_unref(secrets);
    return data;
}

void removeItems(const std::string &account)
{
    SecretService *secrets = service();
    // Goes through both schemas, so an item from storeForeignItem is cleared as well. The results
    // are ignored, as accounts without items are passed here too.
    for (const SecretSchema *schema : {itemSchema(), foreignSchema()}) {
        GHashTable *attributes = attributesFor(schema, account);
        secret_service_clear_sync(secrets, schema, attributes, nullptr, nullptr);
        g_hash_table_unref(attributes);
    }
    g_object_unref(secrets);
}

} // namespace velkora::keychain::testing
