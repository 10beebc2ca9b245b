// Which stored asset answers a requested page path, and its content type.
#include "app/asset_lookup.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// The assets the lookup may find, keyed by page path. Each value is a short distinct marker, so a
// case can check which entry was returned.
const std::map<std::string, QByteArray> kTable = {
    {"/index.html", "INDEX"},
    {"/assets/index-abc.js", "JS"},
    {"/assets/index-abc.css", "CSS"},
    {"/avatar/happy.jpg", "JPG"},
    {"/about.html", "ABOUT"},
    {"/docs/index.html", "DOCS"},
};

// The reader handed to lookup_asset answers only an exact key and gives nullopt otherwise, so the
// lookup falls through to its next candidate.
std::optional<QByteArray> read_table(const std::string &key) {
    auto it = kTable.find(key);
    if (it == kTable.end()) return std::nullopt;
    return it->second;
}

struct LookupCase {
    const char *path;
    const char *key;
    const char *type;
};

// Prints just the requested path, so gtest names a failing case by it.
void PrintTo(const LookupCase &c, std::ostream *os) { *os << '"' << c.path << '"'; }

class AssetLookup : public ::testing::TestWithParam<LookupCase> {};

}  // namespace

TEST_P(AssetLookup, Table) {
    const auto &c = GetParam();
    auto a = lookup_asset(c.path, read_table);
    ASSERT_TRUE(a.has_value()) << c.path;
    EXPECT_EQ(a->key, c.key) << c.path;
    EXPECT_EQ(a->bytes, kTable.at(c.key)) << c.path;
    EXPECT_EQ(a->content_type, QByteArray(c.type)) << c.path;
}

// The cases trace the candidate order. The exact key is tried first, so "/about" is missing but
// "/about.html" answers. "/docs" and "/docs.html" are missing, so "/docs/index.html" answers. A
// path that finds nothing, including "" and "/", ends at "/index.html" served as text/html.
INSTANTIATE_TEST_SUITE_P(
    Order, AssetLookup,
    ::testing::Values(LookupCase{"/index.html", "/index.html", "text/html"},
                      LookupCase{"/assets/index-abc.js", "/assets/index-abc.js", "text/javascript"},
                      LookupCase{"/assets/index-abc.css", "/assets/index-abc.css", "text/css"},
                      LookupCase{"/avatar/happy.jpg", "/avatar/happy.jpg", "image/jpeg"},
                      LookupCase{"/about", "/about.html", "text/html"},          // path + ".html"
                      LookupCase{"/docs", "/docs/index.html", "text/html"},      // path + "/index.html"
                      LookupCase{"/", "/index.html", "text/html"},
                      LookupCase{"/favicon.ico", "/index.html", "text/html"},    // not stored: the index
                      LookupCase{"/no/such/file.js", "/index.html", "text/html"},
                      LookupCase{"", "/index.html", "text/html"}));

// A reader that finds nothing, not even the index, gives no asset at all rather than an empty one.
TEST(AssetLookup, NothingWithoutAnIndex) {
    auto empty = [](const std::string &) -> std::optional<QByteArray> { return std::nullopt; };
    EXPECT_FALSE(lookup_asset("/index.html", empty).has_value());
}

// Extensions match regardless of case, so ".JPG" is image/jpeg. A dot in a folder name is not an
// extension. Any extension not listed, or none, gives application/octet-stream.
TEST(AssetLookup, ContentTypesByExtension) {
    const std::map<std::string, std::string> cases = {
        {"/a.html", "text/html"},          {"/a.js", "text/javascript"},   {"/a.mjs", "text/javascript"},
        {"/a.css", "text/css"},            {"/a.json", "application/json"}, {"/a.svg", "image/svg+xml"},
        {"/a.png", "image/png"},           {"/a.JPG", "image/jpeg"},        {"/a.jpeg", "image/jpeg"},
        {"/a.gif", "image/gif"},           {"/a.webp", "image/webp"},       {"/a.ico", "image/x-icon"},
        {"/a.woff2", "font/woff2"},        {"/a.wasm", "application/wasm"}, {"/a.bin", "application/octet-stream"},
        {"/noext", "application/octet-stream"}, {"/dir.d/noext", "application/octet-stream"},
        {"/a.htm", "text/html"},           {"/a.map", "application/json"},  {"/a.txt", "text/plain"},
        {"/a.woff", "font/woff"},          {"/a.ttf", "font/ttf"},          {"/a.otf", "font/otf"},
        {"/a.mp3", "audio/mpeg"},          {"/a.mp4", "video/mp4"},
        // Types only uploads are sent as are not the page's.
        {"/a.pdf", "application/octet-stream"}, {"/a.md", "application/octet-stream"},
        {"/a.zip", "application/octet-stream"}};
    for (const auto &[key, type] : cases) EXPECT_EQ(content_type_for(key), QByteArray(type.c_str())) << key;
}

// read_embedded_asset must refuse each of these keys: empty, without a leading slash, a bare or
// doubled slash, "." or ".." segments, and a folder path ending in a slash.
TEST(AssetLookup, EmbeddedReaderRefusesOddKeys) {
    for (const char *key : {"", "index.html", "/", "//index.html", "/../ui/index.html", "/./index.html",
                            "/assets/", "/assets/../index.html"})
        EXPECT_FALSE(read_embedded_asset(key).has_value()) << key;
}
