#!/bin/sh
# Runs the real-app tests: a private session bus and a virtual display around node's test
# runner, all with a home of their own, removed afterwards. The run fails when the real home's
# desktop link handlers changed all the same. Usage: run.sh <zuvo-app-automation> <artifact folder>
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
export ZUVO_APP_BIN="$1"
export ZUVO_ARTIFACTS="$2"
mkdir -p "$ZUVO_ARTIFACTS"

handlers="${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list"
state_of() { stat -c '%s %Y %i' "$1" 2>/dev/null || echo absent; }
before="$(state_of "$handlers")"

private="$(mktemp -d "${TMPDIR:-/tmp}/zuvo-real-app-home-XXXXXX")"
trap 'rm -rf "$private"' EXIT
export HOME="$private"
export XDG_CONFIG_HOME="$private/config" XDG_DATA_HOME="$private/data" XDG_CACHE_HOME="$private/cache"

status=0
dbus-run-session -- xvfb-run -a -s "-screen 0 1400x1000x24" \
    node --test --test-concurrency=1 "$here/app.test.mjs" "$here/daemon.test.mjs" "$here/files.test.mjs" "$here/tasks.test.mjs" "$here/chats.test.mjs" "$here/teams.test.mjs" "$here/projects.test.mjs" "$here/records.test.mjs" "$here/discovery.test.mjs" "$here/cluster.test.mjs" || status=$?

if [ "$(state_of "$handlers")" != "$before" ]; then
    echo "run.sh: the tests changed $handlers" >&2
    exit 1
fi
exit "$status"
