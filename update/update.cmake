# Self-update feed settings, compiled in. The public key is the base64 of a
# minisign public-key file (152 characters); its secret counterpart signs
# the update packages.
set(KESTRUM_UPDATE_ENDPOINT
  "https://api.orlix.app/api/version/desktop?target={{target}}&arch={{arch}}&current_version={{current_version}}"
  CACHE STRING "Update feed endpoint (https)")
set(KESTRUM_UPDATE_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNTg0QkY3NEI2QUNDQjJFMApSV1Rnc3N4cVMvZExXUEhYbDdwNmFabkdFSnpFSlY0Rzg1N09wWENPK1JWV3F6RnlxcHZ0SmhRYQo="
  CACHE STRING "Update signing public key (base64 of the minisign public-key file)")
target_compile_definitions(kestrum_core PUBLIC
  "KESTRUM_UPDATE_ENDPOINT=\"${KESTRUM_UPDATE_ENDPOINT}\""
  "KESTRUM_UPDATE_PUBKEY=\"${KESTRUM_UPDATE_PUBKEY}\"")
