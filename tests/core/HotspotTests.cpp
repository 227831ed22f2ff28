// The own Wi-Fi's pure parts: the settings NetworkManager gets, the name and passphrase rules, the
// Wi-Fi QR text and its escaping, the choice of device and what NetworkManager's answers mean.
#include "core/network/Hotspot.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QSet>

using namespace velkora;

// Checks the hotspot functions with plain values in and results out, so no Wi-Fi device or running
// NetworkManager is needed. Randomness and translation are passed in as callables, which lets the
// tests use a seeded generator, a source at its upper limit and a marker in place of real
// translations. The generators are checked against the same shape rules that judge kept names and
// passphrases. Most of the other tests run tables of cases, each with a label or its input printed
// on failure.
TEST(Hotspot, SettingsAreTheAccessPointInMemoryForThisLogin)
{
    const ConnectionSettings settings = hotspotSettings("Velkora-ABCD", "abcdefgh23", "anna");
    // The whole key list is compared, so an extra settings group fails as surely as a missing one.
    EXPECT_EQ(settings.keys(), (QStringList{"802-11-wireless", "802-11-wireless-security",
                                            "connection", "ipv4", "ipv6"}));
    const QVariantMap connection = settings.value("connection");
    EXPECT_EQ(connection.value("type"), QVariant(QString("802-11-wireless")));
    EXPECT_TRUE(connection.value("id").toString().contains("Velkora"));
    // The type is checked apart from the value, because toBool() on a missing entry is false as
    // well and would hide its absence.
    EXPECT_EQ(connection.value("autoconnect").typeId(), QMetaType::Bool);
    EXPECT_FALSE(connection.value("autoconnect").toBool());
    // The login name given as the third argument limits the profile to that user.
    EXPECT_EQ(connection.value("permissions"), QVariant(QStringList{"user:anna"}));
    const QVariantMap wireless = settings.value("802-11-wireless");
    EXPECT_EQ(wireless.value("mode"), QVariant(QString("ap")));
    // An SSID is bytes (ay on the bus), not text.
    EXPECT_EQ(wireless.value("ssid").typeId(), QMetaType::QByteArray);
    EXPECT_EQ(wireless.value("ssid").toByteArray(), QByteArray("Velkora-ABCD"));
    EXPECT_EQ(wireless.value("band"), QVariant(QString("bg")));
    const QVariantMap security = settings.value("802-11-wireless-security");
    EXPECT_EQ(security.value("key-mgmt"), QVariant(QString("wpa-psk")));
    // RSN with CCMP for both pairwise and group traffic means WPA2 with AES; neither the older WPA
    // protocol nor TKIP is offered.
    EXPECT_EQ(security.value("proto"), QVariant(QStringList{"rsn"}));
    EXPECT_EQ(security.value("pairwise"), QVariant(QStringList{"ccmp"}));
    EXPECT_EQ(security.value("group"), QVariant(QStringList{"ccmp"}));
    EXPECT_EQ(security.value("psk"), QVariant(QString("abcdefgh23")));
    // With "shared", NetworkManager hands out addresses to the devices that join and routes their
    // traffic.
    EXPECT_EQ(settings.value("ipv4"), (QVariantMap{{"method", QString("shared")}}));
    EXPECT_EQ(settings.value("ipv6"), (QVariantMap{{"method", QString("ignore")}}));
    // A volatile profile lives in memory and goes when it is disconnected; "dbus-client" ties the
    // activation to the program's bus connection, so the access point also ends if the program
    // dies.
    EXPECT_EQ(hotspotActivationOptions(),
              (QVariantMap{{"persist", QString("volatile")},
                           {"bind-activation", QString("dbus-client")}}));
}

TEST(Hotspot, NamesAndPassphrasesComeFromTheRandomSourceWithoutLookAlikes)
{
    // The fixed seed gives the same 500 draws on every run, so the counts below can't fail by
    // chance from one run to the next.
    QRandomGenerator seeded(7);
    const RandomBelow random = [&](quint32 bound) { return seeded.bounded(bound); };
    QSet<QString> names;
    QSet<QString> passphrases;
    QSet<QChar> used;
    for (int i = 0; i < 500; ++i) {
        const QString name = newHotspotName(random);
        const QString passphrase = newHotspotPassphrase(random);
        // ASSERT ends the test at the first bad draw instead of repeating the failure for the rest
        // of the loop.
        ASSERT_TRUE(isHotspotName(name)) << qPrintable(name);
        ASSERT_TRUE(isHotspotPassphrase(passphrase)) << qPrintable(passphrase);
        ASSERT_TRUE(name.startsWith("Velkora-"));
        ASSERT_EQ(name.size(), 12);
        ASSERT_EQ(passphrase.size(), 10);
        names << name;
        passphrases << passphrase;
        for (QChar c : passphrase)
            used << c;
    }
    // After the eight characters of "Velkora-" only four are random, so a few repeats among 500
    // names are allowed; ten random characters must give no repeat at all.
    EXPECT_GT(names.size(), 450);
    EXPECT_EQ(passphrases.size(), 500);
    for (QChar lookAlike : QString("0O1lI"))
        EXPECT_FALSE(used.contains(lookAlike)) << qPrintable(QString(lookAlike));
    // Every character of the alphabet turns up: the whole alphabet is drawn from.
    EXPECT_EQ(used.size(), hotspotPassphraseAlphabet().size());

    // A source that always gives its highest number stays inside the alphabet.
    const RandomBelow highest = [](quint32 bound) { return bound - 1; };
    // For a bound of n the source returns n - 1, the last valid index. A bound one too large would
    // step past the alphabet here, which the seeded draws might miss.
    EXPECT_TRUE(isHotspotPassphrase(newHotspotPassphrase(highest)));
    EXPECT_TRUE(isHotspotName(newHotspotName(highest)));
}

TEST(Hotspot, KeptNamesAndPassphrasesOfTheWrongShapeAreRefused)
{
    struct Case
    {
        const char *text;
        bool name;
        bool passphrase;
    };
    // The rows stray from a valid value by one thing at a time: a character too few or too many,
    // the wrong case, or a look-alike. "abcdéfgh23" has the right ten characters once decoded, so
    // it must fail on the é and not on its length.
    const QList<Case> cases{
        {"Velkora-ABCD", true, false},
        {"Velkora-ABC", false, false},
        {"Velkora-ABCDE", false, false},
        {"Velkora-abcd", false, false},
        {"Velkora-AB0D", false, false},
        {"velkora-ABCD", false, false},
        {"abcdefgh23", false, true},
        {"abcdefgh2", false, false},
        {"abcdefgh234", false, false},
        {"abcdefgh20", false, false},
        {"abcdefgh2l", false, false},
        {"abcdefgh2O", false, false},
        {"abcdefgh2I", false, false},
        {"abcdéfgh23", false, false},
        {"", false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isHotspotName(QString::fromUtf8(c.text)), c.name) << c.text;
        EXPECT_EQ(isHotspotPassphrase(QString::fromUtf8(c.text)), c.passphrase) << c.text;
    }
}

TEST(Hotspot, WifiQrTextEscapesEveryReservedCharacter)
{
    struct Case
    {
        QString name;
        QString passphrase;
        QString text;
    };
    // Backslash, semicolon, comma, double quote and colon each get a backslash in front, in the
    // name and the passphrase alike. C++ doubles the backslashes again: "a\\;b" is the text a\;b.
    // The name made of all five characters therefore becomes ten characters, while é passes
    // unchanged.
    const QList<Case> cases{
        {"Velkora-ABCD", "abcdefgh23", "WIFI:T:WPA;S:Velkora-ABCD;P:abcdefgh23;H:false;;"},
        {"a;b", "c,d", "WIFI:T:WPA;S:a\\;b;P:c\\,d;H:false;;"},
        {"a\\b", "c\"d", "WIFI:T:WPA;S:a\\\\b;P:c\\\"d;H:false;;"},
        {"a:b", ";;", "WIFI:T:WPA;S:a\\:b;P:\\;\\;;H:false;;"},
        {"\\;,\":", "x", "WIFI:T:WPA;S:\\\\\\;\\,\\\"\\:;P:x;H:false;;"},
        {"Café", "één", "WIFI:T:WPA;S:Café;P:één;H:false;;"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(wifiQrText(c.name, c.passphrase), c.text) << qPrintable(c.name);
}

TEST(Hotspot, TheDeviceIsAWifiThatCanBeAnAccessPointPreferablyAFreeOne)
{
    const HotspotDevice ethernet{"/d/1", "eth0", 1, 0, true};
    const HotspotDevice noAp{"/d/2", "wlan0", 2, 0x4, false};
    // Flags 0x80 and 0x4 together make 0x84, so access point support has to be tested as a bit and
    // not by comparing the whole value.
    const HotspotDevice busyAp{"/d/3", "wlan1", 2, 0x80 | 0x4, true};
    const HotspotDevice freeAp{"/d/4", "wlx1", 2, 0x80, false};
    struct Case
    {
        const char *name;
        QList<HotspotDevice> devices;
        HotspotDeviceChoice::Outcome outcome;
        QString path;
        bool endsConnection;
    };
    using O = HotspotDeviceChoice::Outcome;
    // The two failures are kept apart: no Wi-Fi device at all, and Wi-Fi that lacks the mode. Both
    // leave the path empty. The busy device stands before the free one in the preference case, so
    // taking the first match would fail; among equally free devices the first wins.
    const QList<Case> cases{
        {"no devices", {}, O::NoWifi, {}, false},
        {"only ethernet", {ethernet}, O::NoWifi, {}, false},
        {"Wi-Fi without AP mode", {ethernet, noAp}, O::NoAccessPointMode, {}, false},
        {"the only AP carries the connection", {ethernet, noAp, busyAp}, O::Chosen, "/d/3", true},
        {"a free AP is preferred", {busyAp, freeAp}, O::Chosen, "/d/4", false},
        {"the first free AP", {freeAp, {"/d/5", "wlx2", 2, 0x80, false}}, O::Chosen, "/d/4", false},
    };
    for (const Case &c : cases) {
        const HotspotDeviceChoice choice = chooseHotspotDevice(c.devices);
        EXPECT_EQ(choice.outcome, c.outcome) << c.name;
        EXPECT_EQ(choice.device.path, c.path) << c.name;
        EXPECT_EQ(choice.endsConnection, c.endsConnection) << c.name;
    }
}

TEST(Hotspot, StatesReasonsAndAddressesAsNetworkManagerTellsThem)
{
    EXPECT_EQ(hotspotStateFrom(0), HotspotState::Off);
    EXPECT_EQ(hotspotStateFrom(1), HotspotState::Activating);
    EXPECT_EQ(hotspotStateFrom(2), HotspotState::Active);
    EXPECT_EQ(hotspotStateFrom(3), HotspotState::Deactivating);
    EXPECT_EQ(hotspotStateFrom(4), HotspotState::Off);
    // A state number outside the known ones counts as Off.
    EXPECT_EQ(hotspotStateFrom(0xffffffff), HotspotState::Off);

    // The marks around the text show that each reason went through the translation function that
    // was passed in.
    const auto marked = [](const QString &text) { return "‹" + text + "›"; };
    EXPECT_EQ(hotspotEndReason(14, marked), "‹het wifi-apparaat is weg›");
    EXPECT_EQ(hotspotEndReason(6, marked), "‹het wifi-apparaat reageerde niet op tijd›");
    // An unknown reason number still gives a readable sentence, also translated.
    EXPECT_EQ(hotspotEndReason(123456, marked), "‹NetworkManager gaf geen reden›");

    struct Case
    {
        const char *name;
        QList<QVariantMap> data;
        std::optional<QString> address;
    };
    // Entries that aren't a dotted IPv4 text are skipped, not treated as the end of the list: the
    // number 7 and fe80::1 are passed over to reach 10.0.0.9. The last row starts with a
    // full-width digit one, which Unicode counts as a digit but an address may not contain.
    const QList<Case> cases{
        {"none", {}, std::nullopt},
        {"one", {{{"address", QString("10.42.0.1")}, {"prefix", 24u}}}, QString("10.42.0.1")},
        {"the first usable",
         {{{"address", 7}}, {{"address", QString("fe80::1")}}, {{"address", QString("10.0.0.9")}}},
         QString("10.0.0.9")},
        {"out of range", {{{"address", QString("10.42.0.256")}}}, std::nullopt},
        {"leading zero", {{{"address", QString("10.042.0.1")}}}, std::nullopt},
        {"too long", {{{"address", QString(100000, '1')}}}, std::nullopt},
        {"not digits", {{{"address", QString("１0.42.0.1")}}}, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(firstIpv4Address(c.data), c.address) << c.name;
}

TEST(Hotspot, TheLinkTakesTheAccessPointsAddressAheadOfEveryOtherNetwork)
{
    const QList<LocalNetwork> networks{{"eth0", "192.168.1.20"}, {"wlan0", "10.42.0.1"}};
    // Without an address the list comes back in its own order, even though wlan0 is in it.
    EXPECT_EQ(networksWithHotspotFirst(networks, "wlan0", ""), networks);
    // The entry already listed is moved to the front, not added a second time.
    EXPECT_EQ(networksWithHotspotFirst(networks, "wlan0", "10.42.0.1"),
              (QList<LocalNetwork>{{"wlan0", "10.42.0.1"}, {"eth0", "192.168.1.20"}}));
    // Reported by NetworkManager before the system lists it.
    EXPECT_EQ(networksWithHotspotFirst({{"eth0", "192.168.1.20"}}, "wlx1", "10.42.0.1"),
              (QList<LocalNetwork>{{"wlx1", "10.42.0.1"}, {"eth0", "192.168.1.20"}}));
}
