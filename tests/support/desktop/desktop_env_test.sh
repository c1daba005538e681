#!/usr/bin/env bash
# Runs inside with-desktop: the desktop's fonts are its own, its leak suppressions hide
# the desktop stack's process-wide state but never a leak of ours, and with --tls its loopback
# certificate is trusted through SSL_CERT_FILE while the authority's key is gone.
# usage: desktop_env_test.sh [LeakProbe]
set -u
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

fonts="$(fc-list : file)"
[ -n "$fonts" ] || fail "no fonts at all"
others="$(printf '%s\n' "$fonts" | grep -v '^/usr/share/fonts/truetype/dejavu/' || true)"
[ -z "$others" ] || fail "fonts from outside the desktop's folder: $others"
case "$(fc-match -f '%{family[0]}' sans-serif)" in
  "DejaVu Sans") ;;
  *) fail "sans-serif is not DejaVu Sans" ;;
esac
[ -d "$XDG_CACHE_HOME/fontconfig" ] || fail "the font cache is not the desktop's own"

if [ -n "${WD_TLS_CERT:-}" ]; then
  openssl verify -CAfile "$SSL_CERT_FILE" -purpose sslserver -verify_ip 127.0.0.1 "$WD_TLS_CERT" >/dev/null 2>&1 ||
    fail "the loopback certificate is not trusted for 127.0.0.1"
  openssl verify -CAfile "$SSL_CERT_FILE" -verify_ip 10.0.0.1 "$WD_TLS_CERT" >/dev/null 2>&1 &&
    fail "the loopback certificate is good for another address"
  [ -r "$WD_TLS_KEY" ] || fail "no key for the loopback certificate"
  [ ! -e "$(dirname "$SSL_CERT_FILE")/ca.key" ] || fail "the authority's key was left behind"
fi

probe="${1:-}"
if [ -n "$probe" ]; then
  export ASAN_OPTIONS="detect_leaks=1"
  out="$("$probe" ours 2>&1)"; rc=$?
  if [ $rc -eq 0 ] || ! grep -q "Direct leak of 288 byte" <<<"$out"; then
    fail "a leak of our own went unreported (exit $rc)"
  fi
  out="$("$probe" stack 2>&1)"; rc=$?
  [ $rc -eq 0 ] || fail "fontconfig's process-wide state was reported as a leak (exit $rc): $out"
fi
[ $failures -eq 0 ] && echo "ok"
exit $((failures > 0))
