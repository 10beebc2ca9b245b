#include "runtimes/provider_table.h"

#include <array>
#include <utility>

namespace {

constexpr ProviderDefaults kDeepseek{"openai-completions", "deepseek-chat", "https://api.deepseek.com/v1"};

constexpr std::array<std::pair<std::string_view, ProviderDefaults>, 8> kRows{{
    {"deepseek", kDeepseek},
    {"moonshot", {"openai-completions", "kimi-k2.5", "https://api.moonshot.cn/v1"}},
    {"qwen", {"openai-completions", "qwen-max", "https://dashscope.aliyuncs.com/compatible-mode/v1"}},
    {"zhipu", {"openai-completions", "glm-4", "https://open.bigmodel.cn/api/paas/v4"}},
    {"openai", {"openai-completions", "gpt-4o", "https://api.openai.com/v1"}},
    {"gemini", {"google-generative-ai", "gemini-2.5-flash", "https://generativelanguage.googleapis.com/v1beta/openai"}},
    {"openrouter", {"openai-completions", "auto", "https://openrouter.ai/api/v1"}},
    {"anthropic", {"anthropic-messages", "claude-sonnet-4-20250514", "https://api.anthropic.com"}},
}};

const ProviderDefaults &lookup(std::string_view id, bool with_anthropic) {
    for (const auto &[name, row] : kRows) {
        if (name == "anthropic" && !with_anthropic) continue;
        if (name == id) return row;
    }
    return kRows[0].second;
}

}  // namespace

const ProviderDefaults &openclaw_provider(std::string_view id) { return lookup(id, true); }

const ProviderDefaults &copaw_provider(std::string_view id) { return lookup(id, false); }
