/*
 * Parses minisign public keys and signatures, verifies a package with libsodium, and checks
 * whether a trusted comment names a version. Key and signature may be given as file text or as its
 * base64, and both forms end in the same line parsing. minisign_verify parses the signature
 * itself, matches its key id, checks Ed25519 over the data or over its BLAKE2b digest, then checks
 * the global signature over the signature plus the trusted comment before returning that comment.
 */
#include "update/update_minisign.h"

#include <sodium.h>

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QString>

#include <cstring>
#include <vector>

namespace {

// AbortOnBase64DecodingErrors makes any character outside base64 fail the decode instead of being
// skipped.
std::optional<QByteArray> strict_base64(std::string_view text) {
    auto r = QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                            QByteArray::AbortOnBase64DecodingErrors);
    if (!r) return std::nullopt;
    return r.decoded;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    // Using <= lets text ending in "\n" yield a final empty line; trailing empty lines are then
    // dropped, so "a\nb\n\n" gives {"a","b"} and empty text gives none.
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool ensure_sodium() {
    // The static runs sodium_init once, on first use, and keeps its result for later calls.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
    text = trim(text);
    std::string decoded_text;
    // A bare key line is 56 base64 characters (42 bytes), so unmarked text longer than 60 is taken
    // as the base64 of a whole key file.
    if (!starts_with(text, "untrusted comment:") && text.size() > 60) {
        // The base64 of the whole file text.
        auto d = strict_base64(text);
        if (!d) {
            return Failure{"Invalid update public key: not base64"};
        }
        decoded_text = d->toStdString();
        text = trim(decoded_text);
    }
    std::string_view key_line = text;
    if (starts_with(text, "untrusted comment:")) {
        auto lines = lines_of(text);
        if (lines.size() < 2) {
            return Failure{"Invalid update public key: missing key line"};
        }
        key_line = trim(lines[1]);
    }
    auto raw = strict_base64(key_line);
    // The 42 bytes are the "Ed" tag, an 8-byte key id at offset 2 and a 32-byte Ed25519 key at
    // offset 10.
    if (!raw || raw->size() != 42 || raw->at(0) != 'E' || raw->at(1) != 'd') {
        return Failure{"Invalid update public key: not a minisign Ed25519 key"};
    }
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), raw->constData() + 2, 8);
    std::memcpy(key.key.data(), raw->constData() + 10, 32);
    return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
    text = trim(text);
    std::string decoded_text;
    // Unlike a key, any signature text without the marker is decoded as the base64 of the whole
    // file.
    if (!starts_with(text, "untrusted comment:")) {
        auto d = strict_base64(text);
        if (!d) {
            return Failure{"Malformed update signature: not base64"};
        }
        decoded_text = d->toStdString();
        text = trim(decoded_text);
    }
    auto lines = lines_of(text);
    // The four lines are untrusted comment, signature, trusted comment and global signature; extra
    // or missing lines fail.
    if (lines.size() != 4 || !starts_with(lines[0], "untrusted comment:") ||
        !starts_with(lines[2], "trusted comment: ")) {
        return Failure{"Malformed update signature: unexpected layout"};
    }
    auto sig = strict_base64(trim(lines[1]));
    // 74 bytes: a 2-byte algorithm tag, an 8-byte key id and a 64-byte signature.
    if (!sig || sig->size() != 74) {
        return Failure{"Malformed update signature: bad signature line"};
    }
    MinisignSignature s;
    if (sig->at(0) == 'E' && sig->at(1) == 'd') {
        s.prehashed = false;
    } else if (sig->at(0) == 'E' && sig->at(1) == 'D') {
        s.prehashed = true;
    } else {
        return Failure{"Malformed update signature: unknown signature algorithm"};
    }
    std::memcpy(s.key_id.data(), sig->constData() + 2, 8);
    std::memcpy(s.signature.data(), sig->constData() + 10, 64);
    // The comment keeps every byte after the prefix, since this line is not trimmed; the global
    // signature is checked against exactly these bytes.
    s.trusted_comment = std::string(lines[2].substr(std::strlen("trusted comment: ")));
    auto global = strict_base64(trim(lines[3]));
    if (!global || global->size() != 64) {
        return Failure{"Malformed update signature: bad global signature line"};
    }
    std::memcpy(s.global_signature.data(), global->constData(), 64);
    return s;
}

Result<std::string> minisign_verify(const QByteArray &data, const MinisignPublicKey &key,
                                    std::string_view signature_text) {
    if (!ensure_sodium()) return Failure{"Cannot check the update signature: libsodium failed to start"};
    auto sig = parse_minisign_signature(signature_text);
    if (!sig) return Failure{std::move(sig).error()};
    // A signature from another key fails here with its own message, before any signature check.
    if (sig->key_id != key.key_id)
        return Failure{"Update signature was made with a different key than the one this build trusts"};

    int rc;
    if (sig->prehashed) {
        // The prehashed form signs the data's unkeyed BLAKE2b digest of the largest size rather
        // than the data itself.
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char *>(data.constData()),
                           static_cast<unsigned long long>(data.size()), nullptr, 0);
        rc = crypto_sign_verify_detached(sig->signature.data(), digest, sizeof digest, key.key.data());
    } else {
        rc = crypto_sign_verify_detached(sig->signature.data(),
                                         reinterpret_cast<const unsigned char *>(data.constData()),
                                         static_cast<unsigned long long>(data.size()), key.key.data());
    }
    if (rc != 0) return Failure{"Update signature verification failed: the package does not match its signature"};

    // The global message is the 64 signature bytes followed by the trusted comment, so that
    // comment is bound to this signature.
    std::string global_msg(reinterpret_cast<const char *>(sig->signature.data()), sig->signature.size());
    global_msg += sig->trusted_comment;
    rc = crypto_sign_verify_detached(sig->global_signature.data(),
                                     reinterpret_cast<const unsigned char *>(global_msg.data()), global_msg.size(),
                                     key.key.data());
    if (rc != 0) return Failure{"Update signature verification failed: the trusted comment's signature is invalid"};
    return std::move(sig->trusted_comment);
}

namespace {

// The code point that ends at byte `end` of `text` (UTF-8); U+FFFD for
// bytes that are not one.
char32_t code_point_before(std::string_view text, size_t end) {
    // Steps back over at most three continuation bytes (10xxxxxx) toward the lead byte; the caller
    // passes end > 0, and anything not decoding to exactly one code point gives U+FFFD.
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const QList<uint> decoded = QString::fromUtf8(text.data() + start, qsizetype(end - start)).toUcs4();
    return decoded.size() == 1 ? char32_t(decoded.front()) : char32_t(0xFFFD);
}

// The code point that begins at byte `at` of `text` (UTF-8), and its length;
// U+FFFD for bytes that are not one.
std::pair<char32_t, size_t> code_point_at(std::string_view text, size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // Length comes from the lead byte alone (0xE2 gives 3); a sequence running past the end or not
    // decoding to one code point gives U+FFFD with length 1.
    const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (at + length > text.size()) return {char32_t(0xFFFD), 1};
    const QList<uint> decoded = QString::fromUtf8(text.data() + at, qsizetype(length)).toUcs4();
    if (decoded.size() != 1) return {char32_t(0xFFFD), 1};
    return {char32_t(decoded.front()), length};
}

// Something a version number could go on from: a digit of any script (or
// another number sign), a dot, or bytes that are not text.
bool continues_a_number(char32_t c) { return c == U'.' || c == 0xFFFD || QChar::isNumber(c); }

bool white_space(char32_t c) { return c != 0xFFFD && QChar::isSpace(c); }

// The processor names a release file carries after its version
// ("ORLIX_3.0.11_amd64.tar.gz").
constexpr std::string_view kReleaseArchNames[] = {"amd64",   "x86_64", "arm64",   "aarch64", "i386",
                                                   "i686",    "armhf",  "armv7l",  "riscv64", "ppc64le",
                                                   "s390x",   "universal"};

// What may follow a version that stands alone: the end, white space, a
// dot that ends the sentence, or a release file's "_<arch>." suffix.
bool ends_a_version(std::string_view rest) {
    if (rest.empty()) return true;
    if (white_space(code_point_at(rest, 0).first)) return true;
    if (rest[0] == '.') return rest.size() == 1 || white_space(code_point_at(rest, 1).first);
    if (rest[0] != '_') return false;
    for (std::string_view arch : kReleaseArchNames)
        if (rest.substr(1, arch.size()) == arch && rest.size() > 1 + arch.size() && rest[1 + arch.size()] == '.')
            return true;
    return false;
}

}  // namespace

bool trusted_comment_names_version(std::string_view comment, std::string_view version) {
    if (version.empty()) return false;
    // Every occurrence is tried, searching again one byte after the last, so "13.0.1 and 3.0.1"
    // still names 3.0.1 through its second occurrence.
    for (size_t at = comment.find(version); at != std::string_view::npos; at = comment.find(version, at + 1)) {
        if (at > 0 && continues_a_number(code_point_before(comment, at))) continue;
        if (ends_a_version(comment.substr(at + version.size()))) return true;
    }
    return false;
}
