/*
 * Builds and rewrites the two files of a user's OpenClaw folder: openclaw.json, and
 * auth-profiles.json in the agent folder. resolve() fills gaps in the page's choice from the
 * provider table. Fresh writes and rewrites both use its result through provider_entry() and
 * auth_profile(), so the two files name the same provider, profile key and model. The API key is
 * written only to auth-profiles.json; openclaw.json's profile holds just the mode and the
 * provider. An installation creates the folders and a new gateway token, while a rewrite changes
 * three members of an existing openclaw.json and keeps the rest.
 */
#include "runtimes/openclaw_config.h"

#include "core/json_read.h"
#include "runtimes/agent_files.h"
#include "runtimes/provider_table.h"

#include <QDir>
#include <QFile>

#include <sodium.h>

namespace {

// The choice merged with its provider row, e.g. provider "acme" and model "m1" give profile_key
// "acme:default" and primary "acme/m1".
struct Resolved {
    std::string api;
    std::string model;
    std::string base_url;
    std::string profile_key;
    std::string primary;
};

// An empty model takes the row's model. A present base_url is taken unchanged, even when empty.
// The api always comes from the row.
Resolved resolve(const OpenclawModelChoice &c) {
    const ProviderDefaults &row = openclaw_provider(c.provider);
    Resolved r;
    r.api = std::string(row.api);
    r.model = c.model.empty() ? std::string(row.model) : c.model;
    r.base_url = c.base_url ? *c.base_url : std::string(row.base_url);
    r.profile_key = c.provider + ":default";
    r.primary = c.provider + "/" + r.model;
    return r;
}

// One model entry with a fixed 128000 context window, 8192 max tokens, zero costs and text-only
// input; its id and name are both the resolved model.
json provider_entry(const Resolved &r) {
    json model = {
        {"contextWindow", 128000},
        {"cost", {{"cacheRead", 0}, {"cacheWrite", 0}, {"input", 0}, {"output", 0}}},
        {"id", r.model},
        {"input", json::array({"text"})},
        {"maxTokens", 8192},
        {"name", r.model},
        {"reasoning", false},
    };
    return {{"api", r.api}, {"baseUrl", r.base_url}, {"models", json::array({model})}};
}

json auth_profile(const OpenclawModelChoice &c) { return {{"mode", "api_key"}, {"provider", c.provider}}; }

// Walks down one member, turning a missing or null member into an empty
// object. Answers nullptr when the member holds anything else.
json *object_member(json &parent, const char *key) {
    // operator[] on a non-const json adds a null member when the key is missing, so a missing
    // member and a null one both become an empty object here.
    json &m = parent[key];
    if (m.is_null()) m = json::object();
    return m.is_object() ? &m : nullptr;
}

}  // namespace


QString openclaw_prefix_dir(const QString &home) { return openclaw_root(home) + "/runtime"; }

QString openclaw_program_path(const QString &prefix) { return prefix + "/bin/openclaw"; }

std::string invalid_user_id_text(const std::string &user_id) {
    return "Invalid user id '" + user_id + "': must be a single folder name";
}

// Without a user id the answer is the root itself, which is the shared folder. A user id that
// fails is_single_path_component() is refused before any path is built from it.
Result<QString> openclaw_user_dir(const QString &home, const std::optional<std::string> &user_id) {
    if (!user_id) return openclaw_root(home);
    if (!is_single_path_component(*user_id)) return Failure{invalid_user_id_text(*user_id)};
    return openclaw_root(home) + "/users/" + QString::fromStdString(*user_id);
}

Result<QString> home_openclaw_user_dir(const std::optional<std::string> &user_id) {
    const auto home = home_dir();
    if (!home) return Failure{"Cannot find home directory"};
    return openclaw_user_dir(*home, user_id);
}

QString openclaw_config_path(const QString &user_dir) { return user_dir + "/openclaw.json"; }
QString openclaw_state_dir(const QString &user_dir) { return user_dir + "/state"; }
QString openclaw_agent_dir(const QString &user_dir) { return user_dir + "/state/agents/main/agent"; }
QString openclaw_workspace_dir(const QString &user_dir) { return user_dir + "/workspace"; }

// The function-local static runs sodium_init() once, even when several threads call this first.
// Masking with 0xF keeps 4 random bits per character, so 48 characters carry 192 bits.
std::string generate_gateway_token() {
    static const bool ready = sodium_init() >= 0;
    (void)ready;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    token.reserve(48);
    for (int i = 0; i < 48; ++i) token += kHex[randombytes_random() & 0xF];
    return token;
}

// The allowed origins are the embedded page's origins, then "null" for gateways that reduce
// non-web schemes to it. The gateway binds to loopback and demands the token.
json fresh_openclaw_json(const OpenclawModelChoice &choice, const QString &workspace, uint16_t port,
                         const std::string &token) {
    const Resolved r = resolve(choice);
    json origins = json::array();
    for (auto o : kEmbeddedPageOrigins) origins.push_back(std::string(o));
    origins.push_back(std::string(kNonWebSchemeOrigin));
    return {
        {"agents",
         {{"defaults",
           {{"maxConcurrent", 2},
            {"model", {{"primary", r.primary}}},
            {"subagents", {{"maxConcurrent", 4}}},
            {"workspace", path_text(workspace)}}}}},
        {"auth", {{"profiles", {{r.profile_key, auth_profile(choice)}}}}},
        {"commands", {{"native", "auto"}, {"nativeSkills", "auto"}}},
        {"gateway",
         {{"auth", {{"mode", "token"}, {"token", token}}},
          {"bind", "loopback"},
          {"controlUi", {{"allowedOrigins", origins}}},
          {"mode", "local"},
          {"port", port}}},
        {"meta", {{"lastTouchedVersion", "kestrum-local-install"}}},
        {"models", {{"mode", "merge"}, {"providers", {{choice.provider, provider_entry(r)}}}}},
        {"skills", {{"install", {{"nodeManager", "npm"}}}}},
    };
}

// lastGood maps the provider to its profile key; only this file holds the key itself.
json auth_profiles_json(const OpenclawModelChoice &choice) {
    const Resolved r = resolve(choice);
    return {
        {"lastGood", {{choice.provider, r.profile_key}}},
        {"profiles", {{r.profile_key, {{"key", choice.api_key}, {"provider", choice.provider}, {"type", "api_key"}}}}},
        {"version", 1},
    };
}

// openclaw.json is written last. Other steps treat its presence as "installed", so a failure at
// any earlier step leaves a folder that does not read as installed. Only the user and agent
// folders are made private; the workspace is not.
Result<std::string> write_fresh_openclaw_config(const QString &user_dir, const OpenclawModelChoice &choice,
                                                uint16_t port) {
    // The user's folder holds openclaw.json and the agent folder holds the
    // provider key: both owner-only.
    if (auto e = make_private_dirs(user_dir); !e) return Failure{"Failed to create config dirs: " + e.error()};
    if (auto e = make_private_dirs(openclaw_agent_dir(user_dir)); !e)
        return Failure{"Failed to create config dirs: " + e.error()};
    const QString workspace = openclaw_workspace_dir(user_dir);
    if (auto e = make_dirs(workspace); !e) return Failure{"Failed to create workspace: " + e.error()};
    // The token is made before any file is written, and it is answered only when both writes
    // succeed.
    const std::string token = generate_gateway_token();
    if (auto e = write_file_atomic(openclaw_agent_dir(user_dir) + "/auth-profiles.json",
                                   pretty_json(auth_profiles_json(choice)), true);
        !e)
        return Failure{"Failed to write auth-profiles: " + e.error()};
    if (auto e = write_file_atomic(openclaw_config_path(user_dir),
                                   pretty_json(fresh_openclaw_json(choice, workspace, port, token)), true);
        !e)
        return Failure{"Failed to write openclaw.json: " + e.error()};
    return token;
}

Result<void> rewrite_openclaw_model_config(const OpenclawModelConfigRequest &request) {
    const OpenclawModelChoice &choice = request.choice;
    const Result<QString> found_dir = home_openclaw_user_dir(request.user_id);
    if (!found_dir) return Failure{found_dir.error()};
    const QString user_dir = *found_dir;
    const QString config_path = openclaw_config_path(user_dir);
    // A missing openclaw.json is reported as no installation, the same test start_openclaw_gateway
    // makes.
    if (!path_exists(config_path)) return Failure{"OpenClaw not installed"};

    const Result<std::optional<std::string>> read = read_agent_file(config_path);
    if (!read) return Failure{"Failed to read config: " + read.error()};
    // The read succeeded but answered no text, which this message reports as a non-regular file.
    if (!*read) return Failure{"Failed to read config: it was not a regular file and was set aside"};
    const QByteArray text = QByteArray::fromStdString(**read);
    json doc;
    try {
        doc = read_json_or_throw(text);
    } catch (const json::exception &e) {
        // Not JSON, nested too deeply, or a number no double can hold.
        return Failure{std::string("Failed to parse config: ") + e.what()};
    }

    const Resolved r = resolve(choice);
    // A document that parses as null is treated as an empty object, so every member below is
    // created.
    if (doc.is_null()) doc = json::object();
    if (!doc.is_object()) return Failure{"Failed to parse config: the document is not an object"};
    // Each call creates a missing or null level, and a level holding anything else answers
    // nullptr, which also makes every deeper level nullptr. For example, "agents": [] leaves
    // agents, defaults and model null, so bad names "agents". The document is changed in memory by
    // this walk, but it is written only when no level is bad.
    json *auth = object_member(doc, "auth");
    json *models = object_member(doc, "models");
    json *agents = object_member(doc, "agents");
    json *defaults = agents ? object_member(*agents, "defaults") : nullptr;
    json *model = defaults ? object_member(*defaults, "model") : nullptr;
    const char *bad = !auth ? "auth" : !models ? "models" : !agents ? "agents" : !defaults ? "agents.defaults"
                      : !model ? "agents.defaults.model" : nullptr;
    if (bad) return Failure{std::string("Failed to parse config: `") + bad + "` is not an object"};

    (*auth)["profiles"] = json{{r.profile_key, auth_profile(choice)}};
    (*models)["providers"] = json{{choice.provider, provider_entry(r)}};
    (*model)["primary"] = r.primary;

    // auth.profiles and models.providers have been replaced whole, so entries for other providers
    // are gone; every other member stays as read. openclaw.json is written first, then the key
    // file.
    if (auto e = write_file_atomic(config_path, pretty_json(doc), true); !e)
        return Failure{"Failed to write config: " + e.error()};
    if (auto e = write_file_atomic(openclaw_agent_dir(user_dir) + "/auth-profiles.json",
                                   pretty_json(auth_profiles_json(choice)), true);
        !e)
        return Failure{"Failed to write auth-profiles: " + e.error()};
    return done();
}
