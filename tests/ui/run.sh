#!/usr/bin/env bash
# Runs the page tests; skips only when node or Chromium is not installed at all.
set -euo pipefail
cd "$(dirname "$0")"
command -v node >/dev/null || { echo "skipped: node is not installed"; exit 77; }
[[ -x "${CHROMIUM:-/usr/bin/chromium}" ]] || { echo "skipped: no Chromium"; exit 77; }
[[ -d node_modules/playwright-core ]] || { echo "playwright-core is missing: run scripts/install-node-deps"; exit 1; }
exec node --test page.test.mjs
