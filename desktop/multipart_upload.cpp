#include "desktop/multipart_upload.h"

#include <QRandomGenerator>
#include <QString>

std::string upload_file_name(const std::string &path) {
    std::string p = path;
    // Trailing separators and "." components do not name a file.
    for (;;) {
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        if (p.size() >= 2 && p.compare(p.size() - 2, 2, "/.") == 0) {
            p.resize(p.size() - 2);
            continue;
        }
        break;
    }
    const auto slash = p.rfind('/');
    std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return "unknown";
    return QString::fromUtf8(last.data(), qsizetype(last.size())).toStdString();
}

std::string escape_multipart_name(const std::string &name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        switch (c) {
        case '"': out += "%22"; break;
        case '\r': out += "%0D"; break;
        case '\n': out += "%0A"; break;
        default: out += c;
        }
    }
    return out;
}

QByteArray multipart_body(const QByteArray &boundary, const std::string &file_name,
                          const std::string &mime_type, const QByteArray &content) {
    QByteArray body;
    body.reserve(content.size() + 512);
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"";
    body += QByteArray::fromStdString(escape_multipart_name(file_name));
    body += "\"\r\nContent-Type: ";
    body += QByteArray::fromStdString(escape_multipart_name(mime_type));
    body += "\r\n\r\n";
    body += content;
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

QCoro::Task<HttpAnswer> post_upload(std::string base_url, std::optional<std::string> token,
                                    std::string file_name, std::string mime_type, QByteArray content,
                                    std::optional<std::chrono::milliseconds> deadline) {
    const QUrl url(QString::fromStdString(base_url + "/upload"));
    QByteArray boundary = "kestrum-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16) +
                          QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    if (token) request.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + *token));
    QByteArray body = multipart_body(boundary, file_name, mime_type, content);
    content.clear();
    const QByteArray verb = "POST";
    std::optional<QByteArray> payload = std::move(body);
    auto exchange = http_exchange(std::move(request), verb, std::move(payload), deadline);
    co_return co_await std::move(exchange);
}
