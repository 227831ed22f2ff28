// The Secret Service store on its own: data kept byte for byte, not-found told apart from
// failures, and the one table from libsecret's failures to keychain result codes.
#include "SecretServiceStore.h"
#include "SecretServiceSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace velkora::keychain::testing {
namespace {

// Calls the store class directly, without the tool, and has two halves. The first writes items to
// the running service and compares what the store hands back with what storedItems finds by
// itself; the fixture gives each test one fresh account and clears it afterwards. The second needs
// no service: it builds GError values, by code or by D-Bus error name, and checks the status that
// statusFor gives for them.
std::span<const unsigned char> bytesOf(const std::string &text)
{
    return {reinterpret_cast<const unsigned char *>(text.data()), text.size()};
}

class SecretServiceStoreTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(secretServiceReady()); }
    void TearDown() override { removeItems(account); }

    // Gives a text that no test value equals when success comes without data, so the comparison in
    // the test fails instead of an empty optional being read.
    std::string read()
    {
        std::optional<SecretBytes> data;
        EXPECT_EQ(store.copyMatching(account, data), status::success);
        return data ? std::string(data->text()) : std::string("<no data>");
    }

    const std::string account = freshAccount();
    SecretServiceStore store;
};

TEST_F(SecretServiceStoreTest, MissingItemIsNotFoundForEveryOperation)
{
    std::optional<SecretBytes> data;
    EXPECT_EQ(store.copyMatching(account, data), status::itemNotFound);
    EXPECT_FALSE(data);
    EXPECT_EQ(store.update(account, bytesOf("{}")), status::itemNotFound);
    EXPECT_EQ(store.remove(account), status::itemNotFound);
    EXPECT_TRUE(storedItems(account).empty());
}

// The tool only stores JSON, but the store itself must keep any bytes exactly: zero bytes,
// bytes that are not UTF-8, line ends of every kind, and no line feed added or taken.
TEST_F(SecretServiceStoreTest, KeepsAnyBytesExactly)
{
    std::string everyByte;
    // Counts down, so that the string ends in its zero byte, where a cut at the end would show.
    for (int byte = 255; byte >= 0; --byte) {
        everyByte += static_cast<char>(byte);
    }
    // The first value states its length of 4, because a string built from the literal alone would
    // stop at the first zero byte and hold just the a.
    const std::string values[] = {
        std::string("a\0b\0", 4),
        "\xFF\xFE\x80\xC3\x28",
        "line\r\nline\rline\n",
        "no line feed",
        " ",
        everyByte,
    };
    // An update needs an existing item, so the first value goes in by add; the loop then puts it
    // in once more by update before moving on.
    ASSERT_EQ(store.add(account, bytesOf(values[0])), status::success);
    EXPECT_EQ(read(), values[0]);
    for (const std::string &value : values) {
        ASSERT_EQ(store.update(account, bytesOf(value)), status::success);
        EXPECT_EQ(read(), value);
        ASSERT_EQ(storedItems(account).size(), 1u);
        EXPECT_EQ(storedItems(account)[0].data, value);
    }
    EXPECT_EQ(store.remove(account), status::success);
    EXPECT_EQ(store.remove(account), status::itemNotFound);
}

TEST_F(SecretServiceStoreTest, AddOverAnItemThatAppearedReplacesItsData)
{
    ASSERT_EQ(store.add(account, bytesOf("{\"first\":1}")), status::success);
    // Unlike MemoryStore, which answers duplicateItem, the second add succeeds here and leaves one
    // item with the new data.
    ASSERT_EQ(store.add(account, bytesOf("{\"second\":2}")), status::success);
    ASSERT_EQ(storedItems(account).size(), 1u);
    EXPECT_EQ(read(), "{\"second\":2}");
}

struct ErrorCase
{
    const char *name;
    // A function rather than a value: the error macros are calls that register a domain at run
    // time, and this puts them off until the test runs.
    GQuark (*domain)();
    gint code;
    Status status;
};

class ErrorTable : public ::testing::TestWithParam<ErrorCase>
{
};

TEST_P(ErrorTable, MapsToTheKeychainCode)
{
    const ErrorCase &c = GetParam();
    GError *error = g_error_new_literal(c.domain(), c.code, "test");
    EXPECT_EQ(statusFor(error), c.status);
    g_error_free(error);
}

GQuark secretDomain()
{
    return SECRET_ERROR;
}
GQuark ioDomain()
{
    return G_IO_ERROR;
}
GQuark dbusDomain()
{
    return G_DBUS_ERROR;
}
GQuark otherDomain()
{
    return g_quark_from_static_string("velkora-test-error");
}

// The domain alone does not decide the status. Under G_IO_ERROR a failed connection gives -25291,
// but G_IO_ERROR_DBUS_ERROR, an answer from the other side that GLib has no code for, gives -2070.
// That is also the status for a domain the table does not know.
INSTANTIATE_TEST_SUITE_P(
    Rows, ErrorTable,
    ::testing::Values(
        ErrorCase{"NoSuchObject", secretDomain, SECRET_ERROR_NO_SUCH_OBJECT, -25300},
        ErrorCase{"AlreadyExists", secretDomain, SECRET_ERROR_ALREADY_EXISTS, -25299},
        ErrorCase{"IsLocked", secretDomain, SECRET_ERROR_IS_LOCKED, -25308},
        ErrorCase{"Protocol", secretDomain, SECRET_ERROR_PROTOCOL, -2070},
        ErrorCase{"Cancelled", ioDomain, G_IO_ERROR_CANCELLED, -128},
        ErrorCase{"SocketPermissionDenied", ioDomain, G_IO_ERROR_PERMISSION_DENIED, -25291},
        ErrorCase{"UnregisteredRemoteError", ioDomain, G_IO_ERROR_DBUS_ERROR, -2070},
        ErrorCase{"NoSocket", ioDomain, G_IO_ERROR_NOT_FOUND, -25291},
        ErrorCase{"ConnectionRefused", ioDomain, G_IO_ERROR_CONNECTION_REFUSED, -25291},
        ErrorCase{"NoBusAddress", ioDomain, G_IO_ERROR_FAILED, -25291},
        ErrorCase{"ServiceUnknown", dbusDomain, G_DBUS_ERROR_SERVICE_UNKNOWN, -25291},
        ErrorCase{"NameHasNoOwner", dbusDomain, G_DBUS_ERROR_NAME_HAS_NO_OWNER, -25291},
        ErrorCase{"NoReply", dbusDomain, G_DBUS_ERROR_NO_REPLY, -25291},
        ErrorCase{"Disconnected", dbusDomain, G_DBUS_ERROR_DISCONNECTED, -25291},
        ErrorCase{"SpawnFailed", dbusDomain, G_DBUS_ERROR_SPAWN_EXEC_FAILED, -25291},
        ErrorCase{"AccessDenied", dbusDomain, G_DBUS_ERROR_ACCESS_DENIED, -25293},
        ErrorCase{"UnknownMethod", dbusDomain, G_DBUS_ERROR_UNKNOWN_METHOD, -2070},
        ErrorCase{"DBusFailed", dbusDomain, G_DBUS_ERROR_FAILED, -2070},
        ErrorCase{"OtherDomain", otherDomain, 1, -2070}),
    [](const auto &testCase) { return std::string(testCase.param.name); });

// Failures arrive from the service as D-Bus error names; libsecret turns its own into SECRET_ERROR
// codes, which is what the table matches on.
TEST(ErrorTableForRemoteErrors, MatchesTheServiceErrorNames)
{
    // Without this call GLib could not yet know the IsLocked name and would turn it into
    // G_IO_ERROR_DBUS_ERROR, which maps to -2070 instead of -25308.
    ASSERT_NE(SECRET_ERROR, 0u); // registers libsecret's error names
    struct Remote
    {
        const char *name;
        Status status;
    };
    for (const Remote &remote : {Remote{"org.freedesktop.Secret.Error.IsLocked", -25308},
                                 Remote{"org.freedesktop.Secret.Error.NoSuchObject", -25300},
                                 Remote{"org.freedesktop.DBus.Error.ServiceUnknown", -25291},
                                 Remote{"org.freedesktop.DBus.Error.AccessDenied", -25293},
                                 Remote{"org.example.Unheard.Of", -2070}}) {
        GError *error = g_dbus_error_new_for_dbus_error(remote.name, "test");
        EXPECT_EQ(statusFor(error), remote.status) << remote.name;
        g_error_free(error);
    }
    // No error at all counts as a general failure, not as success.
    EXPECT_EQ(statusFor(nullptr), -2070);
}

} // namespace
} // namespace velkora::keychain::testing
