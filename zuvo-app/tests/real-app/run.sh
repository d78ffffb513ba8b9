#!/bin/sh
# Runs the real-app tests: a private session bus and a virtual display around node's test
# runner, all with a home of their own, removed afterwards. The run fails when the real home's
# desktop link handlers changed all the same.
# Usage: run.sh <zuvo-app-automation> <artifact folder> [test file...] (default: every *.test.mjs
# here). Several runs may go at once: each takes the first free display from ZUVO_XVFB_FIRST.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
export ZUVO_APP_BIN="$1"
export ZUVO_ARTIFACTS="$2"
shift 2
mkdir -p "$ZUVO_ARTIFACTS"
if [ "$#" -eq 0 ]; then
    set -- "$here"/*.test.mjs
else
    files=""
    for f in "$@"; do files="$files $here/$f"; done
    # shellcheck disable=SC2086
    set -- $files
fi

handlers="${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list"
state_of() { stat -c '%s %Y %i' "$1" 2>/dev/null || echo absent; }
before="$(state_of "$handlers")"

private="$(mktemp -d "${TMPDIR:-/tmp}/zuvo-real-app-home-XXXXXX")"
trap 'rm -rf "$private"' EXIT
export HOME="$private"
export XDG_CONFIG_HOME="$private/config" XDG_DATA_HOME="$private/data" XDG_CACHE_HOME="$private/cache"

status=0
dbus-run-session -- xvfb-run -n "${ZUVO_XVFB_FIRST:-99}" -a -s "-screen 0 1400x1000x24" \
    node --test --test-concurrency=1 "$@" || status=$?

if [ "$(state_of "$handlers")" != "$before" ]; then
    echo "run.sh: the tests changed $handlers" >&2
    exit 1
fi
exit "$status"
