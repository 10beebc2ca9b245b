/*
 * Configures a running CoPaw's model over its loopback HTTP API in two steps: first the provider's
 * key (and base URL), then the active provider and model. Settings are read from the config
 * document, with defaults for missing or non-string values. With no API key nothing is sent. Each
 * failure is only logged, and the second step runs whatever the first one gave.
 */
#include "runtimes/copaw_llm.h"

#include "core/log.h"
#include "processes/local_http.h"

#include <QUrl>

namespace {

const QByteArray kPut = "PUT";
const QByteArray kPost = "POST";

// Falls back when config is not an object, lacks the key, or holds a non-string there: {"model":
// 5} yields the fallback.
std::string setting(const json &config, const char *key, const char *fallback) {
    if (config.is_object()) {
        auto it = config.find(key);
        if (it != config.end() && it->is_string()) return it->get<std::string>();
    }
    return fallback;
}

}  // namespace

QCoro::Task<> configure_copaw_llm(json config, uint16_t port, std::chrono::milliseconds timeout) {
    const std::string provider = setting(config, "provider", "deepseek");
    const std::string api_key = setting(config, "api_key", "");
    const std::string model = setting(config, "model", "deepseek-chat");
    const std::string base_url = setting(config, "base_url", "");
    if (api_key.empty()) {
        log_line("[CoPaw LLM] No API key provided, skipping LLM configuration");
        co_return;
    }
    // A provider named qwen is addressed as dashscope, both in the URL and in the active-model
    // request. Other names pass through unchanged.
    const std::string provider_id = provider == "qwen" ? "dashscope" : provider;
    const QString base = QString("http://127.0.0.1:%1").arg(port);
    // The provider id is one path segment: percent-encode everything else.
    const QString segment = QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(provider_id)));

    json body = {{"api_key", api_key}};
    if (!base_url.empty()) body["base_url"] = base_url;
    const QString config_url = base + "/api/models/" + segment + "/config";
    const Result<LocalAnswer> configured = co_await http_request(kPut, config_url, body, timeout);
    // There are three outcomes. A 2xx answer is done. An HTTP answer outside 2xx falls back to
    // registering a custom provider. No answer at all is only logged.
    if (configured && configured->success()) {
        log_line("[CoPaw LLM] Provider '" + provider_id + "' configured");
    } else if (configured) {
        log_line("[CoPaw LLM] Provider config returned " + configured->status_text() + ", trying custom provider");
        json custom = {{"api_key", api_key},
                       {"base_url", base_url},
                       {"id", "kestrum-custom"},
                       {"name", "ORLIX (" + provider + ")"}};
        const QString custom_url = base + "/api/models/custom-providers";
        // The custom provider's answer is not checked. The active model below is set with
        // provider_id, not with the custom id.
        co_await http_request(kPost, custom_url, custom, timeout);
    } else {
        log_line("[CoPaw LLM] Failed to configure provider: " + configured.error());
    }

    json active = {{"model_id", model}, {"provider_id", provider_id}};
    const QString active_url = base + "/api/models/active";
    const Result<LocalAnswer> set = co_await http_request(kPut, active_url, active, timeout);
    if (set && set->success()) log_line("[CoPaw LLM] Active model set to " + provider_id + ":" + model);
    else if (set) log_line("[CoPaw LLM] Set active model returned " + set->status_text());
    else log_line("[CoPaw LLM] Failed to set active model: " + set.error());
}
