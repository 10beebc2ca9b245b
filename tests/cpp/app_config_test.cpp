// The build-time configuration: what its identity values do, the page's
// grants for plugin commands, and how it is built on its own thread.
#include "app/app_config.h"
#include "build_info.h"
#include "core/catalogue.h"
#include "update/update_endpoint.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

#include <set>
#include <stdexcept>

// The version is the project's (CMakeLists.txt) and is what the update
// feed's address tells the service: filled in, the address is an https one
// whose query carries this platform, processor and version.
TEST(AppConfig, TheProjectVersionFillsTheUpdateFeedAddress) {
    const AppConfig c = build_app_config();
    EXPECT_EQ(c.version, QStringLiteral(KESTRUM_VERSION));
    const QUrl feed(fill_update_endpoint(c.updater.endpoint, update_target_name(), update_arch_name(), c.version));
    ASSERT_TRUE(feed.isValid()) << feed.toString().toStdString();
    EXPECT_EQ(feed.scheme(), "https");
    EXPECT_FALSE(feed.host().isEmpty());
    const QUrlQuery query(feed);
    EXPECT_EQ(query.queryItemValue("target"), update_target_name());
    EXPECT_EQ(query.queryItemValue("arch"), update_arch_name());
    EXPECT_EQ(query.queryItemValue("current_version"), c.version);
    EXPECT_FALSE(feed.toString().contains("{{")) << "a placeholder left unfilled";
}

// The package name is the desktop file name the app gives its windows, so
// the desktop pairs them with the menu entry and icon the package installs
// under that name; that entry shows the product name and starts the app.
TEST(AppConfig, PackageNameNamesTheInstalledMenuEntryAndIcon) {
    const AppConfig c = build_app_config();
    const QString source = QStringLiteral(KESTRUM_SOURCE_DIR);
    QFile entry(source + "/packaging/" + c.package_name + ".desktop");
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly)) << entry.fileName().toStdString();
    const QStringList lines = QString::fromUtf8(entry.readAll()).split('\n');
    EXPECT_TRUE(lines.contains("Name=" + c.product_name));
    EXPECT_TRUE(lines.contains("Exec=" + c.package_name));
    EXPECT_TRUE(lines.contains("Icon=" + c.package_name));
    EXPECT_TRUE(lines.contains("StartupWMClass=" + c.package_name));
    EXPECT_TRUE(QFile::exists(source + "/icons/" + c.package_name + ".svg"));
    // The main window is titled with the product name.
    EXPECT_EQ(c.main_window.title, c.product_name);
    // The package's description names the product too.
    EXPECT_TRUE(c.description.contains(c.product_name)) << c.description.toStdString();
}

TEST(AppConfig, VersionMustBeSemantic) {
    for (const char *ok : {"3.0.10", "0.0.1", "1.2.3-beta.1", "1.2.3+build.5"})
        EXPECT_TRUE(is_semantic_version(ok)) << ok;
    for (const char *bad : {"3.0", "v3.0.10", "03.0.1", "3.0.10.1", "", "x.y.z"}) {
        EXPECT_FALSE(is_semantic_version(bad)) << bad;
        EXPECT_THROW(build_app_config_from(bad, "https://e/", ""), std::runtime_error) << bad;
    }
}

TEST(AppConfig, BuiltOnItsOwnThreadWithEightMebibyteStack) {
    QThread *builder = nullptr;
    uint stack = 0;
    auto outcome = build_config_on_own_thread([&]() {
        builder = QThread::currentThread();
        stack = builder->stackSize();
        return build_app_config();
    });
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_NE(builder, QThread::currentThread());
    EXPECT_EQ(stack, 8u * 1024u * 1024u);
}

TEST(AppConfig, FailureOnTheThreadIsReported) {
    auto outcome = build_config_on_own_thread([]() -> AppConfig { return build_app_config_from("3.0", "", ""); });
    EXPECT_FALSE(outcome.ok());
    // The build ran and failed: not a thread that could not be created.
    EXPECT_EQ(outcome.error().rfind("error: the generated context failed during its creation: ", 0), 0u)
        << outcome.error();
    EXPECT_NE(outcome.error().find("not a semantic version"), std::string::npos) << outcome.error();
}

// The grants: 95 plugin commands, counted per plugin.
TEST(PluginGrants, EachGrantIsOnePluginCommandOfAKnownPlugin) {
    const auto &grants = default_plugin_grants();
    ASSERT_FALSE(grants.empty());
    EXPECT_EQ(std::set<std::string>(grants.begin(), grants.end()).size(), grants.size()) << "a grant is listed twice";
    std::set<std::string> plugins;
    for (const auto &g : grants) {
        ASSERT_EQ(g.rfind("plugin:", 0), 0u) << g;
        const auto bar = g.find('|');
        ASSERT_NE(bar, std::string::npos) << g;
        EXPECT_LT(bar + 1, g.size()) << g;
        plugins.insert(g.substr(7, bar - 7));
    }
    const std::set<std::string> expected = {"app",  "event",  "image",   "menu",    "path",  "resources",
                                            "tray", "webview", "window", "process", "shell", "updater"};
    EXPECT_EQ(plugins, expected);
}

struct AclCase {
    const char *name;
    bool allowed;
};

void PrintTo(const AclCase &c, std::ostream *os) { *os << c.name; }

class PluginAcl : public ::testing::TestWithParam<AclCase> {};

TEST_P(PluginAcl, Table) {
    const AppConfig c = build_app_config();
    EXPECT_EQ(c.allows_plugin_command(GetParam().name), GetParam().allowed) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Grants, PluginAcl,
    ::testing::Values(AclCase{"plugin:updater|check", true}, AclCase{"plugin:updater|download", true},
                      AclCase{"plugin:updater|download_and_install", true}, AclCase{"plugin:updater|install", true},
                      AclCase{"plugin:process|restart", true}, AclCase{"plugin:process|exit", true},
                      AclCase{"plugin:resources|close", true}, AclCase{"plugin:shell|open", true},
                      AclCase{"plugin:app|version", true}, AclCase{"plugin:app|name", true},
                      AclCase{"plugin:window|title", true}, AclCase{"plugin:menu|set_as_help_menu_for_nsapp", true},
                      AclCase{"plugin:shell|execute", false}, AclCase{"plugin:shell|spawn", false},
                      AclCase{"plugin:fs|read_file", false}, AclCase{"plugin:window|close", false},
                      AclCase{"plugin:window|set_title", false}, AclCase{"plugin:Updater|check", false},
                      AclCase{"plugin:updater|check ", false}, AclCase{"updater|check", false},
                      AclCase{"plugin:", false}, AclCase{"plugin:event|emit_to_all", false},
                      AclCase{"frontend_log", false}));

// The program's own commands need no grant: none of them is a plugin name.
TEST(PluginAcl, ProgramCommandsAreNotPluginNames) {
    for (const auto &spec : command_catalogue()) EXPECT_NE(spec.name.rfind("plugin:", 0), 0u);
}
