/*
 * Maps a file extension to a MIME type through one static table whose rows are each marked for
 * uploads, for the page's files, or both. mime_type_for_extension normalizes the extension, then
 * takes the first row whose extension matches and whose use bit covers the requested use. Any
 * other case gives "application/octet-stream". file_name_extension cuts the text after the last
 * dot, and mime_type_for_file_name chains the two for an upload.
 */
#include "net/mime_types.h"
#include "core/utf8.h"

#include <QString>

#include <algorithm>
#include <iterator>

namespace {

// Which lists a row belongs to: uploads are sent as its type, the page's
// files are served as it.
enum RowUse : unsigned { Upload = 1, Page = 2, Both = Upload | Page };

// One table row: `use` is a bit set tested with `&`, so a Both row matches either MimeUse.
struct MimeRow {
    std::string_view extension;
    std::string_view type;
    RowUse use;
};

// Extensions that are in one list only fall back to
// "application/octet-stream" in the other.
const MimeRow kMimeRows[] = {
    {"jpg", "image/jpeg", Both},
    {"jpeg", "image/jpeg", Both},
    {"png", "image/png", Both},
    {"gif", "image/gif", Both},
    {"webp", "image/webp", Both},
    {"svg", "image/svg+xml", Both},
    {"bmp", "image/bmp", Upload},
    {"ico", "image/x-icon", Page},
    {"pdf", "application/pdf", Upload},
    {"doc", "application/msword", Upload},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", Upload},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", Upload},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation", Upload},
    {"txt", "text/plain", Both},
    {"md", "text/markdown", Upload},
    {"markdown", "text/markdown", Upload},
    {"csv", "text/csv", Upload},
    {"htm", "text/html", Both},
    {"html", "text/html", Both},
    {"js", "text/javascript", Page},
    {"mjs", "text/javascript", Page},
    {"css", "text/css", Page},
    {"json", "application/json", Both},
    {"map", "application/json", Page},
    {"xml", "application/xml", Upload},
    {"zip", "application/zip", Upload},
    {"woff", "font/woff", Page},
    {"woff2", "font/woff2", Page},
    {"ttf", "font/ttf", Page},
    {"otf", "font/otf", Page},
    {"wasm", "application/wasm", Page},
    {"mp3", "audio/mpeg", Page},
    {"mp4", "video/mp4", Page},
};

}  // namespace

// For example, ("JS", upload) becomes the key "js". The "js" row is Page only, and Page & Upload
// is 0, so no row matches and the result is "application/octet-stream". The same key with
// page_file gives "text/javascript".
std::string mime_type_for_extension(std::string_view extension, MimeUse use) {
    // Decoded with replacement, then lower-cased (Unicode-aware).
    const std::string key =
        QString::fromStdString(lossy_utf8(extension)).toLower().toStdString();
    const auto row = std::find_if(std::begin(kMimeRows), std::end(kMimeRows), [&](const MimeRow &r) {
        return r.extension == key && (r.use & (use == MimeUse::upload ? Upload : Page));
    });
    return row == std::end(kMimeRows) ? "application/octet-stream" : std::string(row->type);
}

std::string file_name_extension(std::string_view file_name) {
    const auto dot = file_name.rfind('.');
    // A leading dot alone is no extension. A trailing dot ("a.") gives "", which matches no row.
    if (dot == std::string_view::npos || dot == 0) return {};
    return std::string(file_name.substr(dot + 1));
}

std::string mime_type_for_file_name(std::string_view file_name) {
    return mime_type_for_extension(file_name_extension(file_name));
}
