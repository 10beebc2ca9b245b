#include "app/asset_lookup.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

std::optional<Asset> lookup_asset(std::string_view path, const AssetReader &read) {
    std::string p(path);
    if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
    const std::array<std::string, 4> candidates = {p, p + ".html", p + "/index.html", "/index.html"};
    for (const auto &key : candidates) {
        if (auto bytes = read(key)) return Asset{key, std::move(*bytes), content_type_for(key)};
    }
    return std::nullopt;
}

QByteArray content_type_for(std::string_view key) {
    static const std::array<std::pair<std::string_view, std::string_view>, 22> types = {{
        {"html", "text/html"},
        {"htm", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"txt", "text/plain"},
        {"wasm", "application/wasm"},
        {"mp3", "audio/mpeg"},
        {"mp4", "video/mp4"},
    }};
    const auto slash = key.rfind('/');
    const auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto &[e, type] : types)
        if (e == ext) return QByteArray(type.data(), static_cast<int>(type.size()));
    return "application/octet-stream";
}

std::optional<QByteArray> read_embedded_asset(const std::string &key) {
    if (key.size() < 2 || key.front() != '/') return std::nullopt;
    // Every segment must be a plain name: the key may not climb out of the
    // page's folder or name a folder.
    size_t start = 1;
    while (start <= key.size()) {
        size_t end = key.find('/', start);
        if (end == std::string::npos) end = key.size();
        const std::string_view seg(key.data() + start, end - start);
        if (seg.empty() || seg == "." || seg == "..") return std::nullopt;
        start = end + 1;
    }
    const QString res = QStringLiteral(":/ui") + QString::fromStdString(key);
    if (!QFileInfo(res).isFile()) return std::nullopt;
    QFile f(res);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    return f.readAll();
}
