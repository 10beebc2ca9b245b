#pragma once
// The frames of the server link: building outgoing envelopes, reading
// incoming text frames, and the events handed to the page.
#include "core/json.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace link_frame {

// Largest text frame the link takes or sends, in bytes: a file at
// read_file's limit (128 MiB) with room for a fifth more in escapes and the
// envelope. Larger incoming messages end the connection before they are
// held whole; a larger answer is refused before its text is built.
inline constexpr std::size_t kMaxFrameBytes = std::size_t(160) << 20;

// A fresh version-4 UUID, hyphenated lower-case hexadecimal.
std::string new_uuid();
// Milliseconds since the Unix epoch; 0 when the clock reads earlier.
uint64_t now_millis();

// The compact JSON text of an envelope {id, payload, timestamp, type}, keys
// sorted; without a payload (pong) the key is absent.
std::string build(const std::string &type, const std::optional<json> &payload);
// The same, for a payload whose compact size the caller has measured
// (compact_json_size), so it is not measured again.
std::string build(const std::string &type, const json &payload, std::size_t payload_size);

struct Incoming {
    std::string type;  // empty when missing or not a string
    json payload;      // null when missing
};
// Reads one text frame; nothing when the text is not a JSON object (a frame
// nested too deeply to be read is logged once).
std::optional<Incoming> parse(const std::string &text);

// A LinkEvent {payload, type} for the page's channel.
json event(const std::string &type, json payload);

}  // namespace link_frame
