// What the server's files say, read once: connection.json and server-config.json.
#include "core/JsonValues.h"
#include "core/internet/InternetRequest.h"
#include "core/network/ServerConfiguration.h"
#include "core/supervision/ServerConnection.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace velkora;

namespace {

// Throws on text that is not a JSON object, so a mistyped row fails with its own text in the
// message. Falling back on an empty object would let it pass wherever default values are expected.
QJsonObject object(const char *json)
{
    const std::optional<QJsonObject> parsed = jsonObject(json);
    if (!parsed)
        throw std::invalid_argument(json);
    return *parsed;
}

// What the running server writes, members in its own order.
const char *const writtenByTheServer = R"({
  "pid": 4711, "processStart": "123", "port": 3210, "adminPort": 3211, "host": "0.0.0.0",
  "localUrls": ["http://127.0.0.1:3210/", "http://192.168.1.20:3210/"],
  "adminUrl": "http://127.0.0.1:3211/admin?key=abc",
  "production": {"name": "Zomerconcert", "id": "p1"},
  "internet": {"mode": "custom", "state": "online", "publicUrl": "https://zomer.example.org",
               "customUrl": "https://zomer.example.org", "hasCustomToken": true}
})";

TEST(ConnectionFile, EveryMemberTheProgramUsesIsReadFromTheServersFile)
{
    // Filled in member by member and compared as a whole, so a member that is read wrongly, or not
    // at all, makes the comparison fail.
    ServerConnection expected;
    expected.pid = 4711;
    expected.port = 3210;
    expected.adminPort = 3211;
    expected.host = "0.0.0.0";
    expected.productionName = "Zomerconcert";
    expected.adminUrl = "http://127.0.0.1:3211/admin?key=abc";
    // The first of the two localUrls is the one expected, not the address on the local network.
    expected.linkTemplate = QUrl("http://127.0.0.1:3210/");
    // The values follow the order of the structure, with the state first, while the file begins
    // with the mode.
    expected.internet = {"online", "https://zomer.example.org", "custom",
                         "https://zomer.example.org", true};
    EXPECT_EQ(readConnection(object(writtenByTheServer)), expected);
    EXPECT_EQ(readConnection({}), ServerConnection{});
}

struct MemberCase
{
    const char *name;
    const char *file;
    // Written as {} where nothing in the file is usable: the result must then equal a connection
    // that was never filled.
    ServerConnection expected;
};

class ConnectionMembers : public testing::TestWithParam<MemberCase>
{
};

// Each member falls back on its own: a wrong type elsewhere never hides a good one.
TEST_P(ConnectionMembers, AMemberOfAnotherTypeIsNothing)
{
    EXPECT_EQ(readConnection(object(GetParam().file)), GetParam().expected);
}

// Starts from an empty connection and applies one change, so a row names only the members that
// must survive and the comparison covers the others as still empty.
ServerConnection with(const std::function<void(ServerConnection &)> &change)
{
    ServerConnection connection;
    change(connection);
    return connection;
}

// 1e300 has no fraction but is far beyond any 64-bit integer, so it is no port. One number among
// the localUrls makes the whole list unusable, even though its first address is good. Member names
// are matched by case: "Port" is not "port".
INSTANTIATE_TEST_SUITE_P(
    ConnectionFile, ConnectionMembers,
    testing::Values(
        MemberCase{"portsAsTexts", R"({"port":"3210","adminPort":"3211","pid":"9"})", {}},
        MemberCase{"portsWithFractions", R"({"port":3210.5,"adminPort":1e300,"pid":true})", {}},
        MemberCase{"negativeNumbersAreWholeNumbers", R"({"port":-1,"adminPort":0})",
                   with([](ServerConnection &c) {
                       c.port = -1;
                       c.adminPort = 0;
                   })},
        MemberCase{"hostNotText", R"({"host":0,"port":3210})",
                   with([](ServerConnection &c) { c.port = 3210; })},
        MemberCase{"productionNotAnObject", R"({"production":"Zomerconcert"})", {}},
        MemberCase{"productionNameNotText", R"({"production":{"name":7}})", {}},
        MemberCase{"emptyProductionNameIsAText", R"({"production":{"name":""}})",
                   with([](ServerConnection &c) { c.productionName = ""; })},
        MemberCase{"adminUrlNotText", R"({"adminUrl":["http://127.0.0.1:3211/"]})", {}},
        MemberCase{"internetNotAnObject", R"({"internet":"online","pid":3})",
                   with([](ServerConnection &c) { c.pid = 3; })},
        MemberCase{"internetMembersOfOtherTypes",
                   R"({"internet":{"state":1,"publicUrl":null,"mode":{},"hasCustomToken":"yes"}})",
                   {}},
        MemberCase{"onlyTrueIsATokenKept", R"({"internet":{"hasCustomToken":1}})", {}},
        MemberCase{"localUrlsWithANumber", R"({"localUrls":["http://127.0.0.1:3210/",5]})", {}},
        MemberCase{"membersInOtherCase", R"({"PID":1,"Port":3210,"Production":{"name":"x"}})", {}}),
    [](const testing::TestParamInfo<MemberCase> &testCase) {
        return std::string(testCase.param.name);
    });

struct AdminPageCase
{
    const char *name;
    std::optional<QString> adminUrl;
    // Empty when the address must not be opened; otherwise the complete text of the address,
    // including its query.
    std::optional<QString> opened;
};

class AdminPages : public testing::TestWithParam<AdminPageCase>
{
};

TEST_P(AdminPages, OnlyAWebAddressIsOpened)
{
    ServerConnection connection;
    connection.adminUrl = GetParam().adminUrl;
    const std::optional<QUrl> page = adminPage(connection);
    // Presence is compared with ASSERT before the text, so that neither optional is dereferenced
    // while empty.
    ASSERT_EQ(page.has_value(), GetParam().opened.has_value());
    if (page) {
        EXPECT_EQ(page->toString(), *GetParam().opened);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ConnectionFile, AdminPages,
    testing::Values(AdminPageCase{"http", "http://127.0.0.1:3211/admin?key=abc",
                                  "http://127.0.0.1:3211/admin?key=abc"},
                    AdminPageCase{"https", "https://velkora.example.org/admin",
                                  "https://velkora.example.org/admin"},
                    AdminPageCase{"none", std::nullopt, std::nullopt},
                    AdminPageCase{"empty", "", std::nullopt},
                    AdminPageCase{"localFile", "file:///bin/sh", std::nullopt},
                    AdminPageCase{"script", "javascript:alert(1)", std::nullopt},
                    AdminPageCase{"otherProgram", "vnc://127.0.0.1:5900", std::nullopt},
                    AdminPageCase{"noScheme", "127.0.0.1:3211/admin", std::nullopt},
                    AdminPageCase{"notAValidUrl", "http://exa mple/", std::nullopt}),
    [](const testing::TestParamInfo<AdminPageCase> &testCase) {
        return std::string(testCase.param.name);
    });

TEST(ConnectionFile, InternetSettingsGoToTheAdminPortWithTheAddressesKey)
{
    // The target is put together from two members: the port comes from adminPort and the key from
    // the query of adminUrl. Without either of them there is no target.
    const std::optional<InternetTarget> target =
        internetTarget(readConnection(object(writtenByTheServer)));
    ASSERT_TRUE(target);
    EXPECT_EQ(target->url.toString(), "http://127.0.0.1:3211/api/internet");
    EXPECT_EQ(target->key, "abc");

    // Each file spoils one part: no adminPort, no adminUrl, an address without a key, a port given
    // as text, and 70000, which is above the highest port, 65535.
    for (const char *file :
         {R"({"adminUrl":"http://127.0.0.1:3211/admin?key=abc"})", R"({"adminPort":3211})",
          R"({"adminPort":3211,"adminUrl":"http://127.0.0.1:3211/admin"})",
          R"({"adminPort":"3211","adminUrl":"http://127.0.0.1:3211/?key=abc"})",
          R"({"adminPort":70000,"adminUrl":"http://127.0.0.1:3211/?key=abc"})"})
        EXPECT_FALSE(internetTarget(readConnection(object(file)))) << file;
}

struct SavedCase
{
    const char *name;
    const char *file;
    // Listed as port, adminPort and host; an empty place means that the file gave no usable value
    // for it.
    SavedConfiguration expected;
};

class SavedConfigurations : public testing::TestWithParam<SavedCase>
{
};

TEST_P(SavedConfigurations, PortsAreWholeNumbersAndTheHostAText)
{
    EXPECT_EQ(readServerConfiguration(object(GetParam().file)), GetParam().expected);
}

// A wrong type empties its own member and leaves the others: with both ports as texts, the host is
// still read. The numbers 80 and 99999 come through unchanged, because reading checks the type and
// not the range.
INSTANTIATE_TEST_SUITE_P(
    ServerConfigurationFile, SavedConfigurations,
    testing::Values(
        SavedCase{"asWritten",
                  R"({"port":4000,"adminPort":4001,"host":"127.0.0.1"})",
                  {4000, 4001, "127.0.0.1"}},
        SavedCase{"empty", "{}", {}},
        SavedCase{"portsAsTexts",
                  R"({"port":"4000","adminPort":"4001","host":"0.0.0.0"})",
                  {std::nullopt, std::nullopt, "0.0.0.0"}},
        SavedCase{"fractionAndBoolean", R"({"port":4000.5,"adminPort":true})", {}},
        // Ranges are the port fields' business: the file's value is shown as it is.
        SavedCase{"outOfRangeIsStillRead", R"({"port":80,"adminPort":99999})", {80, 99999, {}}},
        SavedCase{"hostNotText", R"({"port":4000,"host":["0.0.0.0"]})", {4000, {}, {}}},
        SavedCase{"otherMembersIgnored",
                  R"({"port":4000,"adminPort":4001,"extra":1})",
                  {4000, 4001, {}}}),
    [](const testing::TestParamInfo<SavedCase> &testCase) {
        return std::string(testCase.param.name);
    });

// What the program writes, it reads back as the same three values.
TEST(ServerConfigurationFile, WhatIsWrittenReadsBack)
{
    // The first element names the tuple type, so the others can be plain braces. The rows include
    // 1024 and 65535, the two ends of the usual port range, and an IPv6 host, whose colons must
    // come back unchanged.
    for (const auto &[port, adminPort, host] :
         {std::tuple<qint64, qint64, QString>{3210, 3211, "0.0.0.0"},
          {65535, 1024, "127.0.0.1"},
          {4000, 4001, "fe80::1"}}) {
        const std::optional<QJsonObject> written =
            jsonObject(serverConfigurationBytes(port, adminPort, host));
        // Shows that the bytes written form a JSON object, and ends the test before the
        // dereference below if they do not.
        ASSERT_TRUE(written);
        // The parentheses round the expected value are needed: the macro would otherwise split it
        // at the commas between the braces.
        EXPECT_EQ(readServerConfiguration(*written), (SavedConfiguration{port, adminPort, host}));
    }
}

} // namespace
