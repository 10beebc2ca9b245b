#pragma once
// Model providers known to the local runtimes: the API kind OpenClaw speaks
// to each, its default model and its default base address. Ids are compared
// exactly (letter case included); an unknown id takes the DeepSeek row.
#include <string>
#include <string_view>

struct ProviderDefaults {
    std::string_view api;       // OpenClaw's API kind
    std::string_view model;     // model used when none is given
    std::string_view base_url;  // address used when none is given
};

// OpenClaw's table (it also knows "anthropic").
const ProviderDefaults &openclaw_provider(std::string_view id);

// CoPaw's table (the same rows without "anthropic").
const ProviderDefaults &copaw_provider(std::string_view id);
