#pragma once
// Serving the embedded page: which stored asset answers a requested path,
// and with which content type. The assets are compiled into the executable
// (Qt resources under ":/ui"); nothing is read from disk.
#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct Asset {
    std::string key;  // the stored key that answered, e.g. "/index.html"
    QByteArray bytes;
    QByteArray content_type;
};

// Returns the bytes stored under `key` (a path beginning with "/"), or nothing.
using AssetReader = std::function<std::optional<QByteArray>(const std::string &key)>;

// Tries the path itself, path + ".html", path + "/index.html", then
// "/index.html"; the first key found answers.
std::optional<Asset> lookup_asset(std::string_view path, const AssetReader &read);

// The content type a key's file extension implies (the page's rows of the
// MIME table, net/mime_types.h).
QByteArray content_type_for(std::string_view key);

// Reads a key from the page compiled into the executable. Keys with empty,
// "." or ".." segments and directories are not assets.
std::optional<QByteArray> read_embedded_asset(const std::string &key);
