#include "net/mime_types.h"

#include <QString>

#include <map>

std::string mime_type_for_extension(std::string_view extension) {
    static const std::map<std::string, std::string, std::less<>> table = {
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"png", "image/png"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"svg", "image/svg+xml"},
        {"bmp", "image/bmp"},
        {"pdf", "application/pdf"},
        {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"txt", "text/plain"},
        {"md", "text/markdown"},
        {"markdown", "text/markdown"},
        {"csv", "text/csv"},
        {"htm", "text/html"},
        {"html", "text/html"},
        {"json", "application/json"},
        {"xml", "application/xml"},
        {"zip", "application/zip"},
    };
    // Decoded with replacement, then lower-cased (Unicode-aware).
    const std::string key =
        QString::fromUtf8(extension.data(), qsizetype(extension.size())).toLower().toStdString();
    auto it = table.find(key);
    return it == table.end() ? "application/octet-stream" : it->second;
}

std::string file_name_extension(std::string_view file_name) {
    const auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return std::string(file_name.substr(dot + 1));
}

std::string mime_type_for_file_name(std::string_view file_name) {
    return mime_type_for_extension(file_name_extension(file_name));
}
