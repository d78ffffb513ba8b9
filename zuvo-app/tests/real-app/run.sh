#!/bin/sh
# Runs the real-app tests: a private session bus and a virtual display around node's test
# runner. Usage: run.sh <zuvo-app-automation> <artifact folder>
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
export ZUVO_APP_BIN="$1"
export ZUVO_ARTIFACTS="$2"
mkdir -p "$ZUVO_ARTIFACTS"
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1400x1000x24" \
    node --test --test-concurrency=1 "$here/app.test.mjs" "$here/daemon.test.mjs"
