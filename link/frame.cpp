#include "link/frame.h"

#include "core/json_read.h"
#include "core/json_text.h"
#include "core/log.h"

#include <QUuid>

#include <chrono>

namespace link_frame {

std::string new_uuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
}

uint64_t now_millis() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

namespace {

std::string envelope(const std::string &type, const json *payload, std::optional<std::size_t> payload_size) {
    // Written key by key in sorted order (id, payload, timestamp, type), so a
    // large payload (a file's content) is not copied into an envelope first.
    std::string out = "{\"id\":";
    append_compact_json(out, json(new_uuid()));
    if (payload) {
        out += ",\"payload\":";
        // Room for the rest too, so a large payload's text is not copied
        // again to grow the buffer for the last few bytes.
        const std::size_t rest = 16 + 20 + 9 + 2 + 6 * type.size() + 1;
        append_compact_json(out, *payload, rest, payload_size);
    }
    out += ",\"timestamp\":";
    out += std::to_string(now_millis());
    out += ",\"type\":";
    append_compact_json(out, json(type));
    out += '}';
    return out;
}

}  // namespace

std::string build(const std::string &type, const std::optional<json> &payload) {
    return envelope(type, payload ? &*payload : nullptr, std::nullopt);
}

std::string build(const std::string &type, const json &payload, std::size_t payload_size) {
    return envelope(type, &payload, payload_size);
}

std::optional<Incoming> parse(const std::string &text) {
    json v = read_json(text);
    if (v.is_discarded()) {
        // Only a frame that failed to read is scanned again, to say why.
        if (json_nesting_exceeds(text))
            log_line("[WsClient] Skipped a frame nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        return std::nullopt;
    }
    if (!v.is_object()) return std::nullopt;
    Incoming in;
    if (auto t = v.find("type"); t != v.end() && t->is_string()) in.type = t->get<std::string>();
    if (auto p = v.find("payload"); p != v.end()) in.payload = std::move(*p);
    return in;
}

json event(const std::string &type, json payload) {
    json e = json::object();
    e["type"] = type;
    e["payload"] = std::move(payload);
    return e;
}

}  // namespace link_frame
