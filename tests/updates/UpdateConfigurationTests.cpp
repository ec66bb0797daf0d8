#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <glib.h>
#include <gtest/gtest.h>

#include "quorvane/updates/AppBundle.hpp"
#include "quorvane/updates/AppUpdateState.hpp"
#include "quorvane/updates/UpdateConfiguration.hpp"

namespace quorvane {
namespace {

std::string base64OfBytes(std::size_t count)
{
    std::vector<unsigned char> bytes(count, 0x5a);
    gchar* text = g_base64_encode(bytes.data(), bytes.size());
    std::string out(text);
    g_free(text);
    return out;
}

boost::json::value js(const std::string& text) { return boost::json::value(boost::json::string_view(text)); }

TEST(UpdateConfiguration, ValidOnlyForAPlainHttpsFeedAndA32ByteKey)
{
    const std::string key = base64OfBytes(32);
    ASSERT_EQ(key.size(), 44u);
    struct Case {
        const char* name;
        boost::json::value feed;
        boost::json::value key;
        bool valid;
    };
    const std::vector<Case> cases = {
        { "valid", "https://updates.example/appcast.xml", js(key), true },
        { "valid without a path", "https://updates.example", js(key), true },
        { "valid with a port", "https://127.0.0.1:8443/appcast.xml", js(key), true },
        { "http", "http://updates.example/appcast.xml", js(key), false },
        { "scheme in capitals", "HTTPS://updates.example/appcast.xml", js(key), false },
        { "another scheme", "file:///etc/appcast.xml", js(key), false },
        { "no host", "https:///appcast.xml", js(key), false },
        { "no authority", "https:appcast.xml", js(key), false },
        { "user", "https://someone@updates.example/appcast.xml", js(key), false },
        { "user and password", "https://someone:secret@updates.example/appcast.xml", js(key), false },
        { "empty user information", "https://@updates.example/appcast.xml", js(key), false },
        { "not an address", "https://updates example/app cast", js(key), false },
        { "feed not a string", 42, js(key), false },
        { "feed missing", nullptr, js(key), false },
        { "key not Base64", "https://updates.example/appcast.xml", "not a key, just words!!!!!!!!!!!!!!!!!!!!!!",
            false },
        { "key with a character outside the alphabet", "https://updates.example/appcast.xml", js("@" + key.substr(1)),
            false },
        { "key without its padding", "https://updates.example/appcast.xml", js(key.substr(0, 43)), false },
        { "key with a line break", "https://updates.example/appcast.xml", js(key.substr(0, 20) + "\n" + key.substr(20)),
            false },
        { "key of 31 bytes", "https://updates.example/appcast.xml", js(base64OfBytes(31)), false },
        { "key of 33 bytes", "https://updates.example/appcast.xml", js(base64OfBytes(33)), false },
        { "key empty", "https://updates.example/appcast.xml", "", false },
        { "key not a string", "https://updates.example/appcast.xml", true, false },
        { "key missing", "https://updates.example/appcast.xml", nullptr, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boost::json::object info;
        if (!c.feed.is_null())
            info["SUFeedURL"] = c.feed;
        if (!c.key.is_null())
            info["SUPublicEDKey"] = c.key;
        EXPECT_EQ(UpdateConfiguration::isValid(info), c.valid);
    }
    EXPECT_FALSE(UpdateConfiguration::isValid(boost::json::object {}));
}

TEST(AppUpdateStateJson, InitialStateLeavesOutTheAvailableVersion)
{
    EXPECT_EQ(encodeJSON(AppUpdateState {}),
        R"({"configured":false,"status":"unavailable","version":"","automaticallyChecks":false,"canCheck":false})");
    EXPECT_EQ(boost::json::serialize(boost::json::value_from(AppUpdateState {})),
        R"({"configured":false,"status":"unavailable","version":"","automaticallyChecks":false,"canCheck":false})");
}

TEST(AppUpdateStateJson, AvailableVersionSitsBetweenVersionAndAutomaticallyChecks)
{
    AppUpdateState state;
    state.configured = true;
    state.status = UpdateStatus::available;
    state.version = "0.1.0";
    state.availableVersion = Text("0.2 “Spring”");
    state.automaticallyChecks = true;
    state.canCheck = true;
    const std::string json = encodeJSON(state);
    EXPECT_EQ(json,
        R"({"configured":true,"status":"available","version":"0.1.0","availableVersion":"0.2 “Spring”","automaticallyChecks":true,"canCheck":true})");
    EXPECT_EQ(decodeJSON<AppUpdateState>(json), state);
}

class AppBundleFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        GError* error = nullptr;
        gchar* dir = g_dir_make_tmp("quorvane-bundle-XXXXXX", &error);
        ASSERT_NE(dir, nullptr) << (error ? error->message : "");
        directory = dir;
        g_free(dir);
    }
    void TearDown() override { std::filesystem::remove_all(directory); }
    void writeInfo(const std::string& text) { std::ofstream(directory / "Info.json", std::ios::binary) << text; }

    std::filesystem::path directory;
};

TEST_F(AppBundleFiles, ReadsTheInformationKeys)
{
    writeInfo(
        R"({"CFBundleShortVersionString": "1.4.2", "SUFeedURL": "https://updates.example/a.xml", "SUPublicEDKey": 7})");
    AppBundle bundle = AppBundle::load(directory);
    ASSERT_TRUE(bundle.infoDictionary);
    EXPECT_EQ(bundle.string("CFBundleShortVersionString"), "1.4.2");
    EXPECT_EQ(bundle.string("SUFeedURL"), "https://updates.example/a.xml");
    EXPECT_EQ(bundle.string("SUPublicEDKey"), std::nullopt);  // present, but not a string
    EXPECT_EQ(bundle.string("Missing"), std::nullopt);
}

TEST_F(AppBundleFiles, MissingOrMalformedInformationGivesNoDictionary)
{
    EXPECT_FALSE(AppBundle::load(directory).infoDictionary);
    for (const char* text : { "{\"CFBundleShortVersionString\": ", "[\"0.1.0\"]", "" }) {
        SCOPED_TRACE(text);
        writeInfo(text);
        AppBundle bundle = AppBundle::load(directory);
        EXPECT_FALSE(bundle.infoDictionary);
        EXPECT_EQ(bundle.string("CFBundleShortVersionString"), std::nullopt);
    }
}

TEST(ShippedInfo, CarriesTheVersionAndNoUpdateConfiguration)
{
    AppBundle bundle = AppBundle::load(QUORVANE_BUILD_DATA_DIR);
    ASSERT_TRUE(bundle.infoDictionary);
    EXPECT_EQ(bundle.string("CFBundleShortVersionString"), "0.1.0");
    EXPECT_FALSE(UpdateConfiguration::isValid(*bundle.infoDictionary));
}

}  // namespace
}  // namespace quorvane
