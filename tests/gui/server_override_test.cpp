// The run-time server address (KESTRUM_SERVER_URL): which values are taken,
// and the page script that hands the address to the page.
#include "app/shell/server_override.h"
#include "support/gui_test_main.h"

#include <gtest/gtest.h>

#include <ostream>

struct OverrideCase {
    const char *value;
    const char *taken;  // "" = refused
};

void PrintTo(const OverrideCase &c, std::ostream *os) { *os << '"' << c.value << '"'; }

class ServerOverride : public ::testing::TestWithParam<OverrideCase> {};

TEST_P(ServerOverride, OnlyPlainWsAddressesAreTaken) {
    const auto &c = GetParam();
    EXPECT_EQ(checked_server_override(QString::fromUtf8(c.value)).toStdString(), std::string(c.taken));
}

INSTANTIATE_TEST_SUITE_P(
    Values, ServerOverride,
    ::testing::Values(OverrideCase{"ws://127.0.0.1:8787/ws", "ws://127.0.0.1:8787/ws"},
                      OverrideCase{"  wss://api.example.org/ws \n", "wss://api.example.org/ws"},
                      OverrideCase{"WS://127.0.0.1:8787", "ws://127.0.0.1:8787"},
                      OverrideCase{"http://127.0.0.1:8787/ws", ""},
                      OverrideCase{"javascript:alert(1)", ""},
                      OverrideCase{"ws://user:secret@127.0.0.1/ws", ""},
                      OverrideCase{"ws://127.0.0.1/ws?token=abc", ""},
                      OverrideCase{"ws:///ws", ""},
                      OverrideCase{"", ""},
                      OverrideCase{"ws://127.0.0.1/ws\"+alert(1)+\"", ""}));

TEST(ServerOverrideScript, HandsTheLinkAndHttpAddressesToThePage) {
    const QString script = server_override_script_source(QStringLiteral("wss://api.example.org/ws"));
    EXPECT_TRUE(script.contains(QStringLiteral("location.protocol !== 'kestrum:'")));
    EXPECT_TRUE(script.contains(QStringLiteral("\"VITE_SERVER_WS_URL\":\"wss://api.example.org/ws\"")));
    EXPECT_TRUE(script.contains(QStringLiteral("\"VITE_DEFAULT_SERVER_URL\":\"wss://api.example.org/ws\"")));
    EXPECT_TRUE(script.contains(QStringLiteral("\"VITE_SERVER_HTTP_URL\":\"https://api.example.org\"")));
    EXPECT_TRUE(server_override_script_source(QString()).isEmpty());
}

int main(int argc, char **argv) { return run_gui_tests(argc, argv); }
