#!/usr/bin/env bash
# Installs the bridge's npm packages when needed and bundles it into one
# file: $1 (scripts/mcp-bridge.mjs beside the executables).
set -euo pipefail
cd "$(dirname "$0")"
out="$1"
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
# The bundle is an ES module; the CommonJS parts of its packages get a
# `require` of their own.
npx esbuild src/main.mjs --bundle --platform=node --format=esm --target=node18 \
  --log-level=warning --legal-comments=none --outfile="$out" \
  "--banner:js=#!/usr/bin/env node
import { createRequire as __bridgeRequire } from 'node:module'; const require = __bridgeRequire(import.meta.url);"
