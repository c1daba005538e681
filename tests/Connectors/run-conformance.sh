#!/usr/bin/env bash
# Runs the protocol's conformance suite against our client, one scenario at a time.
# Usage: run-conformance.sh <client program>. Exit 77 (skipped) when the npm peers are missing.
set -u
client="$1"
peers="$(cd "$(dirname "$0")/peers" && pwd)"
suite="$peers/node_modules/@modelcontextprotocol/conformance/dist/index.js"
node="$peers/node_modules/.bin/node"
if [ ! -f "$suite" ] || [ ! -x "$node" ]; then
  echo "conformance suite missing: run scripts/install-deps"
  exit 77
fi

# Scenarios our client must pass: every one of the protocol version we speak (2025-06-18)
# except token-endpoint-auth-basic, plus the later discovery and scope scenarios that
# exercise what we built.
#
# Not run, because they test what this client does not do by design:
#   auth/token-endpoint-auth-basic, auth/pre-registration: we send a client secret as form
#     fields (client_secret_post), never with HTTP Basic;
#   auth/basic-cimd: no client-ID metadata documents;
#   auth/2025-03-26-oauth-endpoint-fallback: no default endpoints without metadata;
#   auth/resource-mismatch: discovery reads no "resource" from the metadata;
#   elicitation-sep1034-client-defaults, sse-retry: 2025-11-25 features we do not offer;
#   auth/client-credentials-*, auth/cross-app-access-*: extensions.
scenarios=(
  initialize
  tools_call
  auth/token-endpoint-auth-none
  auth/token-endpoint-auth-post
  auth/metadata-default
  auth/metadata-var1
  auth/metadata-var2
  auth/metadata-var3
  auth/scope-from-www-authenticate
  auth/scope-from-scopes-supported
  auth/scope-omitted-when-undefined
  auth/scope-step-up
  auth/scope-retry-limit
  auth/2025-03-26-oauth-metadata-backcompat
  auth/offline-access-scope
  auth/offline-access-not-supported
)

out="$(mktemp -d "${TMPDIR:-/tmp}/tovik-conformance.XXXXXX")"
trap 'rm -rf "$out"' EXIT
passed=0
failed=0
for scenario in "${scenarios[@]}"; do
  log="$out/$(echo "$scenario" | tr / _).log"
  if (cd "$peers" && timeout 120 "$node" "$suite" client --command "$client" --scenario "$scenario" \
        --timeout 30000 -o "$out/results") >"$log" 2>&1; then
    passed=$((passed + 1))
    echo "PASS $scenario"
  else
    failed=$((failed + 1))
    echo "FAIL $scenario"
    sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E 'FAILURE|WARNING|Passed:|rror' | head -20
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
