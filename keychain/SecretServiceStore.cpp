// The Secret Service store: the four keychain operations on libsecret, with libsecret's failures
// turned into keychain result codes.
#include "SecretServiceStore.h"

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace velkora::keychain {
namespace {

struct GErrorFree
{
    void operator()(GError *error) const { g_error_free(error); }
};
struct HashTableUnref
{
    void operator()(GHashTable *table) const { g_hash_table_unref(table); }
};
struct SecretValueUnref
{
    void operator()(SecretValue *value) const { secret_value_unref(value); }
};
struct StrvFree
{
    void operator()(gchar **strings) const { g_strfreev(strings); }
};
struct VariantUnref
{
    void operator()(GVariant *variant) const { g_variant_unref(variant); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;
using PathsPtr = std::unique_ptr<gchar *[], StrvFree>;
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

bool isEmpty(gchar **paths)
{
    return !paths || !*paths;
}

// An opaque secret: libsecret and the service hand these bytes back exactly, where a text
// password could be checked or converted as UTF-8 on the way.
constexpr char contentType[] = "application/octet-stream";

AttributesPtr attributesFor(const std::string &account)
{
    return AttributesPtr(secret_attributes_build(itemSchema(), "service", itemService, "account",
                                                 account.c_str(), nullptr));
}

// libsecret copies the bytes into its own secure memory, which it wipes when the value goes.
ValuePtr valueOf(std::span<const unsigned char> data)
{
    return ValuePtr(secret_value_new(reinterpret_cast<const gchar *>(data.data()),
                                     static_cast<gssize>(data.size()), contentType));
}

// Every libsecret and GIO failure that has a keychain code of its own, first match wins; the rest
// answer errSecInternalComponent. errSecNotAvailable stands for every failure to reach the
// service: no session bus (its address missing or dead), no Secret Service on the bus, a service
// that could not be started or does not answer. Keep keychain/README.md in step.
struct ErrorStatus
{
    GQuark (*domain)();
    gint code;
    Status status;
};

GQuark secretErrorDomain()
{
    return SECRET_ERROR;
}
GQuark ioErrorDomain()
{
    return G_IO_ERROR;
}
GQuark dbusErrorDomain()
{
    return G_DBUS_ERROR;
}

constexpr gint anyCode = -1;

const std::array errorStatuses{
    ErrorStatus{secretErrorDomain, SECRET_ERROR_NO_SUCH_OBJECT, status::itemNotFound},
    ErrorStatus{secretErrorDomain, SECRET_ERROR_ALREADY_EXISTS, status::duplicateItem},
    ErrorStatus{secretErrorDomain, SECRET_ERROR_IS_LOCKED, status::interactionNotAllowed},
    ErrorStatus{ioErrorDomain, G_IO_ERROR_CANCELLED, status::userCanceled},
    // A D-Bus error name that nobody registered: the service answered, with a failure.
    ErrorStatus{ioErrorDomain, G_IO_ERROR_DBUS_ERROR, status::internalComponent},
    // Every other I/O error is the way to the bus failing: no address, no socket, refused.
    ErrorStatus{ioErrorDomain, anyCode, status::notAvailable},
    ErrorStatus{dbusErrorDomain, G_DBUS_ERROR_ACCESS_DENIED, status::authFailed},
    ErrorStatus{dbusErrorDomain, G_DBUS_ERROR_AUTH_FAILED, status::authFailed},
    ErrorStatus{dbusErrorDomain, G_DBUS_ERROR_SERVICE_UNKNOWN, status::notAvailable},
    ErrorStatus{dbusErrorDomain, G_DBUS_ERROR_NAME_HAS_NO_OWNER, status::notAvailable},
    ErrorStatus{dbusErrorDomain, G_DBUS_ERROR_NO_SERVER, status::notAvailable},
    ErrorStatus{dbusErrorDomain, G_DBUS_ERROR_DISCONNECTED, status::notAvailable},
    ErrorStatus{dbusErrorDomain, G_DBUS_ERROR_NO_REPLY, status::notAvailable},
    ErrorStatus{dbusErrorDomain, G_DBUS_ERROR_TIMEOUT, status::notAvailable},
    ErrorStatus{dbusErrorDomain, G_DBUS_ERROR_TIMED_OUT, status::notAvailable},
    ErrorStatus{dbusErrorDomain, G_DBUS_ERROR_SPAWN_FAILED, status::notAvailable},
    ErrorStatus{dbusErrorDomain, G_DBUS_ERROR_SPAWN_EXEC_FAILED, status::notAvailable},
    ErrorStatus{dbusErrorDomain, G_DBUS_ERROR_SPAWN_CHILD_EXITED, status::notAvailable},
    ErrorStatus{dbusErrorDomain, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND, status::notAvailable},
};

enum class Matches { one, all };

// The object paths of our items for `account`, unlocked: all of them, or at least one. Items are
// asked for by path, so no item objects are built (each would cost a round trip for properties).
// A locked match is unlocked the way the service allows, which may prompt the user; one that
// stays locked fails the search with errSecInteractionNotAllowed, before anything is changed.
// A search that finds nothing and sets no error answers errSecItemNotFound.
Status findItems(SecretService *service, const std::string &account, Matches matches,
                 PathsPtr &paths)
{
    const AttributesPtr attributes = attributesFor(account);
    for (bool unlockTried = false;; unlockTried = true) {
        GError *raw = nullptr;
        gchar **unlockedPaths = nullptr;
        gchar **lockedPaths = nullptr;
        secret_service_search_for_dbus_paths_sync(service, itemSchema(), attributes.get(), nullptr,
                                                  &unlockedPaths, &lockedPaths, &raw);
        PathsPtr unlocked(unlockedPaths);
        const PathsPtr locked(lockedPaths);
        ErrorPtr error(raw);
        if (error) {
            return statusFor(error.get());
        }
        if (isEmpty(unlocked.get()) && isEmpty(locked.get())) {
            return status::itemNotFound;
        }
        if (matches == Matches::one ? !isEmpty(unlocked.get()) : isEmpty(locked.get())) {
            paths = std::move(unlocked);
            return status::success;
        }
        if (unlockTried) {
            return status::interactionNotAllowed;
        }
        // A dismissed prompt is no error: the items just stay locked, as the search then shows.
        secret_service_unlock_dbus_paths_sync(service, const_cast<const gchar **>(locked.get()),
                                              nullptr, nullptr, &raw);
        error.reset(raw);
        if (error) {
            return statusFor(error.get());
        }
    }
}

} // namespace

const SecretSchema *itemSchema()
{
    static const SecretSchema schema = {
        "nl.ostrandhaus.velkora.Internet",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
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

Status statusFor(const GError *error)
{
    if (!error) {
        return status::internalComponent;
    }
    for (const ErrorStatus &row : errorStatuses) {
        if (error->domain == row.domain() && (row.code == anyCode || error->code == row.code)) {
            return row.status;
        }
    }
    return status::internalComponent;
}

std::unique_ptr<Store> makePlatformStore()
{
    return std::make_unique<SecretServiceStore>();
}

SecretServiceStore::~SecretServiceStore()
{
    if (service_) {
        g_object_unref(service_);
    }
}

namespace {

// `text` as a D-Bus address value: every byte outside the optionally-escaped set as %XX.
std::string addressValue(std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string escaped;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
            (byte >= 'A' && byte <= 'Z') || c == '-' || c == '_' || c == '/' || c == '.' ||
            c == '\\' || c == '*') {
            escaped += c;
        } else {
            escaped += '%';
            escaped += hex[byte >> 4];
            escaped += hex[byte & 0xf];
        }
    }
    return escaped;
}

} // namespace

// GDBus, which libsecret talks through, starts a session bus of its own when none is named and
// none lies at $XDG_RUNTIME_DIR/bus ("autolaunch:", through dbus-launch); that bus and the keyring
// daemon it would activate outlive the run, and the run waits on them. So the address is settled
// before libsecret is used: the one named, less any autolaunch entries, or the runtime folder's
// bus when it is a socket of this user. Without either there is no bus, and false.
bool settleSessionBusAddress()
{
    const char *named = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (named && *named) {
        std::string kept;
        std::string_view rest(named);
        while (!rest.empty()) {
            const std::size_t end = rest.find(';');
            const std::string_view entry = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (entry.empty() || entry.substr(0, entry.find(':')) == "autolaunch") {
                continue;
            }
            kept += (kept.empty() ? "" : ";") + std::string(entry);
        }
        return !kept.empty() && ::setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1) == 0;
    }
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || *runtime != '/') {
        return false;
    }
    const std::string bus = std::string(runtime) + "/bus";
    struct stat socket = {};
    if (::stat(bus.c_str(), &socket) != 0 || !S_ISSOCK(socket.st_mode) ||
        socket.st_uid != ::geteuid()) {
        return false;
    }
    return ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + addressValue(bus)).c_str(), 1) == 0;
}

Status SecretServiceStore::connect()
{
    if (service_) {
        return status::success;
    }
    if (!settleSessionBusAddress()) {
        return status::notAvailable;
    }
    // No session is opened here: "delete" needs none, and the operations that carry a secret
    // open one themselves.
    GError *raw = nullptr;
    service_ = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw);
    ErrorPtr error(raw);
    if (error) {
        return statusFor(error.get());
    }
    return service_ ? status::success : status::notAvailable;
}

namespace {

enum class Session { none, encrypted };

// Our items for `account` (one or all of them), with the encrypted session opened when the
// operation carries a secret.
Status findMatches(SecretService *service, const std::string &account, Matches matches,
                   Session session, PathsPtr &paths)
{
    if (const Status found = findItems(service, account, matches, paths);
        found != status::success) {
        return found;
    }
    if (session == Session::encrypted) {
        GError *raw = nullptr;
        if (!secret_service_ensure_session_sync(service, nullptr, &raw)) {
            ErrorPtr error(raw);
            return statusFor(error.get());
        }
    }
    return status::success;
}

// Like the keychain, update and delete act on every match. An item that went since the search is
// one match less, not a failure; nothing left to act on is "not found".
template <typename Act> Status forEveryMatch(gchar **paths, Act act)
{
    Status result = status::itemNotFound;
    for (gchar **path = paths; *path; ++path) {
        const Status outcome = act(*path);
        if (outcome == status::success) {
            result = status::success;
        } else if (outcome != status::itemNotFound) {
            return outcome;
        }
    }
    return result;
}

} // namespace

Status SecretServiceStore::copyMatching(const std::string &account,
                                        std::optional<SecretBytes> &data)
{
    if (const Status connected = connect(); connected != status::success) {
        return connected;
    }
    PathsPtr paths;
    if (const Status found =
            findMatches(service_, account, Matches::one, Session::encrypted, paths);
        found != status::success) {
        return found;
    }
    GError *raw = nullptr;
    ValuePtr value(
        secret_service_get_secret_for_dbus_path_sync(service_, paths.get()[0], nullptr, &raw));
    ErrorPtr error(raw);
    if (error) {
        return statusFor(error.get());
    }
    if (!value) {
        return status::itemNotFound; // no error, no secret: the item went since the search
    }
    gsize length = 0;
    const gchar *bytes = secret_value_get(value.get(), &length);
    data.emplace(bytes, length);
    return status::success;
}

Status SecretServiceStore::update(const std::string &account, std::span<const unsigned char> data)
{
    if (const Status connected = connect(); connected != status::success) {
        return connected;
    }
    PathsPtr paths;
    if (const Status found =
            findMatches(service_, account, Matches::all, Session::encrypted, paths);
        found != status::success) {
        return found;
    }
    // Like SecItemUpdate, every match gets the data. Only the secret is replaced: the label and
    // the attributes stay as the item was created. SetSecret is called directly because libsecret
    // would first load every item's properties, a round trip each, to no use here.
    const ValuePtr value = valueOf(data);
    const VariantPtr secret(
        g_variant_ref_sink(secret_service_encode_dbus_secret(service_, value.get())));
    GDBusProxy *proxy = G_DBUS_PROXY(service_);
    return forEveryMatch(paths.get(), [&](const gchar *path) {
        GError *raw = nullptr;
        const VariantPtr reply(g_dbus_connection_call_sync(
            g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), path,
            "org.freedesktop.Secret.Item", "SetSecret", g_variant_new("(@(oayays))", secret.get()),
            G_VARIANT_TYPE("()"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &raw));
        ErrorPtr error(raw);
        return reply ? status::success : statusFor(error.get());
    });
}

Status SecretServiceStore::add(const std::string &account, std::span<const unsigned char> data)
{
    if (const Status connected = connect(); connected != status::success) {
        return connected;
    }
    // The service creates the item, or, should an item with these attributes have appeared since
    // the update found none (a concurrent write), replaces that item's secret in the same call.
    // Either way one item per account remains; the keychain would answer errSecDuplicateItem.
    // A locked default collection is unlocked the way the service allows, or the add fails.
    GError *raw = nullptr;
    const gboolean stored = secret_service_store_sync(
        service_, itemSchema(), attributesFor(account).get(), SECRET_COLLECTION_DEFAULT, itemLabel,
        valueOf(data).get(), nullptr, &raw);
    ErrorPtr error(raw);
    if (error || !stored) {
        return statusFor(error.get());
    }
    return status::success;
}

Status SecretServiceStore::remove(const std::string &account)
{
    if (const Status connected = connect(); connected != status::success) {
        return connected;
    }
    PathsPtr paths;
    if (const Status found = findMatches(service_, account, Matches::all, Session::none, paths);
        found != status::success) {
        return found;
    }
    // Like SecItemDelete, every match goes.
    return forEveryMatch(paths.get(), [&](const gchar *path) {
        GError *raw = nullptr;
        const gboolean deleted =
            secret_service_delete_item_dbus_path_sync(service_, path, nullptr, &raw);
        ErrorPtr error(raw);
        return deleted ? status::success : statusFor(error.get());
    });
}

} // namespace velkora::keychain
