#pragma once
// Reading a command's named arguments: validation against the catalogue
// with the page-facing error texts, and typed accessors for the bodies.
#include "core/catalogue.h"
#include "core/channel.h"
#include "core/json.h"
#include "core/result.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The arguments of one call after validation. Every catalogue key is
// present in `values`: optional arguments that were absent or null are
// null; ChatMessage lists are normalised to [{"content":..,"role":..}].
struct CommandArgs {
    json values = json::object();
    std::map<std::string, Channel, std::less<>> channels;

    std::string text(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::vector<std::string> text_list(std::string_view key) const;
    const json &value(std::string_view key) const;  // JsonValue, OptJsonValue, lists
    int64_t integer(std::string_view key) const;    // Int32, Uint32
    uint64_t count(std::string_view key) const;     // UpdateId
    std::optional<std::string> opt_text(std::string_view key) const;
    std::optional<bool> opt_bool(std::string_view key) const;
    std::optional<uint16_t> opt_port(std::string_view key) const;
    std::optional<uint64_t> opt_count(std::string_view key) const;
    std::optional<json> opt_json_list(std::string_view key) const;
    Channel channel(std::string_view key) const;
};

// Turns the caller's channel reference (whatever the transport sends for a
// channel argument) into a channel; nullptr when the value is not a channel.
using ChannelFactory = std::function<Channel(std::string_view key, const json &ref)>;

// Reads `raw` against `spec` in catalogue order. The first argument that
// cannot be read ends reading with its error text.
Result<CommandArgs> read_command_args(const CommandSpec &spec, const json &raw,
                                      const ChannelFactory &make_channel);

// "invalid args `KEY` for command `NAME`: REASON"
std::string arg_error_text(std::string_view command, std::string_view key, std::string_view reason);
// "command NAME missing required key KEY"
std::string missing_key_reason(std::string_view command, std::string_view key);
// Describes a JSON value for a type-mismatch reason, e.g. "integer `5`".
std::string describe_json_value(const json &v);
