#pragma once
// Checking a downloaded update against the build's minisign public key.
// Both signature algorithms are accepted: "Ed" (Ed25519 over the file's
// bytes) and "ED" (Ed25519 over the file's BLAKE2b-512 digest); the trusted
// comment's global signature is always checked.
#include "core/result.h"

#include <QByteArray>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct MinisignPublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED"
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;
    std::array<unsigned char, 64> global_signature{};
};

// Reads a public key given as the minisign public-key file text, the base64
// of that text (the build setting's form), or the bare key line.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// Reads a signature given as the .minisig file text or the base64 of it.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// The trusted comment (now known to be the signer's) when `data` verifies;
// otherwise the reason (it always contains the word "signature").
Result<std::string> minisign_verify(const QByteArray &data, const MinisignPublicKey &key,
                                    std::string_view signature_text);

// True when `comment` names `version` on its own: an occurrence that
// nothing before it could continue (a digit of any script, a dot), and
// after which come the end, white space, a dot ending the sentence, or a
// release file's "_<arch>." suffix. So "kestrum-desktop 3.0.11" and
// "file:ORLIX_3.0.11_amd64.tar.gz" name 3.0.11, while "3.0.11-1",
// "3.0.11~rc1", "3.0.11+b", "3.0.11_beta" and "3.0.11.5" do not, and
// neither "3.0.11" nor "13.0.1" names 3.0.1.
bool trusted_comment_names_version(std::string_view comment, std::string_view version);
