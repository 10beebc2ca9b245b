// The app's paths: the home folder found one way, every data path under it.
#include "core/app_paths.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace {

// Looks up the home folder that the user database records for the current user id. It returns an
// empty string when there is no entry or no folder, so the fallback in home_dir can be checked
// without relying on HOME.
std::string account_home() {
    struct passwd *pw = ::getpwuid(::getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

}  // namespace

TEST(AppPaths, HomeIsHomeWhenSetElseTheAccountsFolder) {
    {
        ScopedEnv home("HOME", std::string("/tmp/some home"));
        EXPECT_EQ(home_dir(), QString("/tmp/some home"));
    }
    const std::string account = account_home();
    ASSERT_FALSE(account.empty()) << "this account has no home folder in the user database";
    // An empty optional makes ScopedEnv unset HOME. Both an empty HOME and an unset one must give
    // the account's folder.
    for (const std::optional<std::string> &value : {std::optional<std::string>(""), std::optional<std::string>()}) {
        ScopedEnv home("HOME", value);
        EXPECT_EQ(home_dir(), QString::fromStdString(account)) << (value ? "HOME empty" : "HOME unset");
    }
}

TEST(AppPaths, EveryDataPathIsUnderTheDataFolder) {
    // HOME is set because mcp_config_path and mcp_bridge_record_path take no home argument and
    // resolve under the same "/home/u" as the others.
    ScopedEnv home("HOME", std::string("/home/u"));
    EXPECT_EQ(kestrum_dir("/home/u"), "/home/u/.kestrum");
    EXPECT_EQ(openclaw_root("/home/u"), "/home/u/.kestrum/openclaw");
    EXPECT_EQ(copaw_dir("/home/u"), "/home/u/.kestrum/copaw");
    EXPECT_EQ(mcp_config_path(), "/home/u/.kestrum/mcp-config.json");
    EXPECT_EQ(mcp_bridge_record_path(), "/home/u/.kestrum/mcp-bridge-run.json");
}
