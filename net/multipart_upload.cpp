/*
 * Sends one file as a multipart/form-data POST to base_url + "/upload", with a fresh random
 * boundary and an optional bearer token. post_upload assembles the whole body in memory.
 * post_upload_file instead streams it through MultipartFileDevice, which serves the head, then the
 * file's bytes read by offset from a descriptor, then the tail, as one seekable device.
 * upload_reply turns either answer into parsed JSON or a failure text.
 */
#include "net/multipart_upload.h"
#include "core/utf8.h"
#include "core/os_error.h"
#include "core/json_read.h"
#include "net/http_reason.h"

#include <QRandomGenerator>
#include <QIODevice>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

// For example, "/a/b/./" loses the trailing "/" to give "/a/b/.", then "/." to give "/a/b", so the
// name is "b". "/", "." and ".." give "unknown".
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
    return lossy_utf8(last);
}

// Only the quote, CR and LF are percent-encoded, so the value can neither close the quoted
// parameter nor break the header line. All other bytes pass through unchanged.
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

QByteArray multipart_head(const QByteArray &boundary, const std::string &file_name, const std::string &mime_type) {
    QByteArray head;
    head += "--" + boundary + "\r\n";
    head += "Content-Disposition: form-data; name=\"file\"; filename=\"";
    head += QByteArray::fromStdString(escape_multipart_name(file_name));
    head += "\"\r\nContent-Type: ";
    head += QByteArray::fromStdString(escape_multipart_name(mime_type));
    head += "\r\n\r\n";
    return head;
}

// The CRLF before the closing delimiter belongs to the delimiter, so the part's content ends
// exactly at the file's last byte.
QByteArray multipart_tail(const QByteArray &boundary) { return "\r\n--" + boundary + "--\r\n"; }

QByteArray multipart_body(const QByteArray &boundary, const std::string &file_name,
                          const std::string &mime_type, const QByteArray &content) {
    QByteArray body;
    body.reserve(content.size() + 512);
    body += multipart_head(boundary, file_name, mime_type);
    body += content;
    body += multipart_tail(boundary);
    return body;
}

namespace {

// Two random 64-bit values in hex follow a fixed prefix, which makes it unlikely that the file's
// bytes contain the delimiter. Hex drops leading zeros, so the length varies.
QByteArray new_boundary() {
    return "kestrum-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16) +
           QByteArray::number(QRandomGenerator::global()->generate64(), 16);
}

QNetworkRequest upload_request(const std::string &base_url, const std::optional<std::string> &token,
                               const QByteArray &boundary) {
    QNetworkRequest request(QUrl(QString::fromStdString(base_url + "/upload")));
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    if (token) request.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + *token));
    return request;
}

// A multipart body read while it is sent: the part's head, the file's
// bytes, the tail. Random access (the client may rewind to send again).
class MultipartFileDevice : public QIODevice {
public:
    // Takes over `fd`: the destructor closes it. `file_size` must match what Content-Length
    // announces.
    MultipartFileDevice(QByteArray head, int fd, qint64 file_size, QByteArray tail)
        : head_(std::move(head)), fd_(fd), file_size_(file_size), tail_(std::move(tail)) {}
    ~MultipartFileDevice() override { ::close(fd_); }

    // Not sequential: together with size(), this lets the client seek back and send the body
    // again. pos() is kept by QIODevice.
    bool isSequential() const override { return false; }
    qint64 size() const override { return head_.size() + file_size_ + tail_.size(); }

protected:
    // Each call stays within one section. For example, with a 200-byte head, pos 150 and max
    // 16384, it returns 50. The next call starts the file at offset 0.
    qint64 readData(char *data, qint64 max) override {
        const qint64 at = pos();
        const qint64 file_end = head_.size() + file_size_;
        if (at < head_.size()) {
            const qint64 n = std::min(max, head_.size() - at);
            std::memcpy(data, head_.constData() + at, size_t(n));
            return n;
        }
        if (at < file_end) {
            const qint64 want = std::min(max, file_end - at);
            for (;;) {
                // pread takes an explicit offset, so a seek never has to move the descriptor's own
                // position.
                const ssize_t n = ::pread(fd_, data, size_t(want), off_t(at - head_.size()));
                if (n < 0 && errno == EINTR) continue;
                // Zero bytes before file_end means the file shrank; that is reported as a read
                // error rather than as the end.
                if (n <= 0) {
                    // Shorter than it was: the body cannot be sent as announced.
                    setErrorString(n < 0 ? QString::fromStdString(errno_text(errno))
                                         : QStringLiteral("the file became shorter while it was sent"));
                    return -1;
                }
                return n;
            }
        }
        const qint64 off = at - file_end;
        // -1 past the tail marks the end of the device.
        if (off >= tail_.size()) return -1;  // the end
        const qint64 n = std::min(max, tail_.size() - off);
        std::memcpy(data, tail_.constData() + off, size_t(n));
        return n;
    }
    // The device is only read; any write fails.
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray head_;
    int fd_;
    qint64 file_size_;
    QByteArray tail_;
};

}  // namespace

// No whole-exchange deadline. `stall` becomes the request's transfer time-out, so the upload ends
// only after that long with no bytes moving. Content-Length is set from the device size: head +
// file + tail. The device is handed to http_exchange_streamed without a parent, and through it the
// descriptor as well.
QCoro::Task<HttpAnswer> post_upload_file(std::string base_url, std::optional<std::string> token,
                                         std::string file_name, std::string mime_type, int fd, qint64 size,
                                         std::chrono::milliseconds stall) {
    const QByteArray boundary = new_boundary();
    QNetworkRequest request = upload_request(base_url, token, boundary);
    auto *device = new MultipartFileDevice(multipart_head(boundary, file_name, mime_type), fd, size,
                                           multipart_tail(boundary));
    device->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    request.setHeader(QNetworkRequest::ContentLengthHeader, device->size());
    request.setTransferTimeout(int(stall.count()));
    const QByteArray verb = "POST";
    const std::optional<std::chrono::milliseconds> no_limit;
    co_return co_await http_exchange_streamed(std::move(request), verb, device, no_limit);
}

QCoro::Task<HttpAnswer> post_upload(std::string base_url, std::optional<std::string> token,
                                    std::string file_name, std::string mime_type, QByteArray content,
                                    std::optional<std::chrono::milliseconds> deadline) {
    const QByteArray boundary = new_boundary();
    QNetworkRequest request = upload_request(base_url, token, boundary);
    QByteArray body = multipart_body(boundary, file_name, mime_type, content);
    // Drops this parameter's reference to the file bytes, leaving the assembled body as the copy
    // held during the exchange.
    content.clear();
    const QByteArray verb = "POST";
    std::optional<QByteArray> payload = std::move(body);
    co_return co_await http_exchange(std::move(request), verb, std::move(payload), deadline);
}

// Checks run in this order: no status at all, then a status outside 200-299, then a 2xx whose body
// is not whole, and only then JSON parsing. For example, a whole 500 answer with body "oops" gives
// "Upload failed (500 Internal Server Error): oops". A body cut short adds nothing after the
// colon.
Result<json> upload_reply(const HttpAnswer &answer) {
    if (!answer.answered()) return Failure{"Upload request failed: " + answer.error};
    if (!answer.status_ok()) {
        const std::string body =
            answer.whole() ? decode_body_text(answer.body, answer.header("content-type")) : std::string();
        return Failure{"Upload failed (" + http_status_text(answer.status) + "): " + body};
    }
    if (!answer.whole()) return Failure{"Failed to parse upload response: " + answer.error};
    try {
        return read_json_or_throw(answer.body);
    } catch (const json::exception &e) {
        return Failure{std::string("Failed to parse upload response: ") + e.what()};
    }
}
