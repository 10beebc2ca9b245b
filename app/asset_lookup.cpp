#include "app/asset_lookup.h"

#include "net/mime_types.h"

#include <QFile>
#include <QFileInfo>

#include <array>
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
    const auto slash = key.rfind('/');
    const auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    return QByteArray::fromStdString(mime_type_for_extension(name.substr(dot + 1), MimeUse::page_file));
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
