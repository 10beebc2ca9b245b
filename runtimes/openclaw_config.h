#pragma once
// OpenClaw's configuration files: where they live, what they hold, the
// gateway token, and the fresh configuration written by the installation.
#include "core/app_paths.h"
#include "core/json.h"
#include "core/result.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The origins the embedded page is served from; the gateway accepts its
// control connections only from these.
inline constexpr std::array<std::string_view, 1> kEmbeddedPageOrigins{"kestrum://app"};

// How gateways before 2026.6 name the page's origin: they reduce an origin
// to what their URL parser calls its origin, which is "null" for any scheme
// other than the web's own (http, https, ws, ...). A web page never has such
// an origin (a page with an opaque origin sends the bare "null", which those
// gateways refuse before the list is read), so this entry lets in only
// pages of non-web schemes, such as this app's, and they still need the token.
inline constexpr std::string_view kNonWebSchemeOrigin = "null";

inline constexpr uint16_t kOpenclawDefaultPort = 18789;

// The app's own copy of OpenClaw: an npm prefix of its own under
// ~/.kestrum/openclaw, holding the pinned release. A global `openclaw` of the
// user's is never installed over, upgraded or run.
QString openclaw_prefix_dir(const QString &home);
// The program of that copy: <prefix>/bin/openclaw.
QString openclaw_program_path(const QString &prefix);

// The user's OpenClaw folder: openclaw/users/<userId>, or openclaw itself
// without a user id. A user id that is not a single path component is
// refused with invalid_user_id_text().
Result<QString> openclaw_user_dir(const QString &home, const std::optional<std::string> &user_id);

// The same under this user's home folder; fails with "Cannot find home
// directory" when there is none.
Result<QString> home_openclaw_user_dir(const std::optional<std::string> &user_id);

// The text of the refusal above.
std::string invalid_user_id_text(const std::string &user_id);

// 48 lower-case hex digits from the system's secure random generator.
std::string generate_gateway_token();

// The page's model choice, resolved against the provider table.
struct OpenclawModelChoice {
    std::string provider;
    std::string api_key;
    std::string model;                    // may be empty
    std::optional<std::string> base_url;  // taken unchanged when present
};

// The document of openclaw.json as a fresh installation writes it.
json fresh_openclaw_json(const OpenclawModelChoice &choice, const QString &workspace, uint16_t port,
                         const std::string &token);

// The document of auth-profiles.json.
json auth_profiles_json(const OpenclawModelChoice &choice);

// Writes the fresh configuration into the user's OpenClaw folder. Answers
// the new gateway token, or the failing step's text.
Result<std::string> write_fresh_openclaw_config(const QString &user_dir, const OpenclawModelChoice &choice,
                                                uint16_t port);

// Paths inside the user's OpenClaw folder.
QString openclaw_config_path(const QString &user_dir);
QString openclaw_state_dir(const QString &user_dir);
QString openclaw_agent_dir(const QString &user_dir);
QString openclaw_workspace_dir(const QString &user_dir);

// A new model choice for the configuration of the user's folder (the
// shared one when there is no user id).
struct OpenclawModelConfigRequest {
    OpenclawModelChoice choice;
    std::optional<std::string> user_id;
};
// Rewrites the model provider of an existing configuration (openclaw.json
// and the agent's auth-profiles.json); members it does not set stay.
Result<void> rewrite_openclaw_model_config(const OpenclawModelConfigRequest &request);
