#!/bin/sh
# Checks the Debian package and the tarball that pack-for-tests.sh made in <package dir> from the
# programs of the build, without installing anything: the control data, the file list, the
# desktop entry, the extracted `zuvo version`, and the extracted `zuvo-app` started under Xvfb
# until its window is up (with the packaged entry in place, it removes the per-user entry an
# earlier start wrote and leaves the scheme to the packaged one).
# Usage: test-package.sh <package dir>
set -eu
packages="$(cd "$1" && pwd)"
src="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/zuvo-package-test-XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "test-package: $*" >&2; exit 1; }

version="$(sed -n 's/^project(zuvo VERSION \([0-9.]*\) .*/\1/p' "$src/CMakeLists.txt")"
[ -n "$version" ] || fail "no version in CMakeLists.txt"
deb="$packages/zuvo_${version}_amd64.deb"
tgz="$packages/zuvo-${version}-linux-x64-tar.tar.gz"
[ -f "$deb" ] || fail "no $deb: $(ls "$packages")"
[ -f "$tgz" ] || fail "no $tgz: $(ls "$packages")"

# Control data: name, version, architecture, and dependencies read from the linked libraries.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zuvo ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
depends="$(field Depends)"
for lib in libc6 libgtk-3-0 libwebkit2gtk-4.1-0 libglib2.0-0 libavahi-client3 libcurl4 libssl3; do
    echo "$depends" | grep -Eq "(^|, )$lib( |,|$)" || fail "Depends lacks $lib: $depends"
done
if echo "$depends" | grep -Eq 'gtest|gmock|benchmark'; then fail "Depends names a test library: $depends"; fi

# The files: the two programs, the desktop entry and the README, and nothing else; the
# tarball holds the same files relative to /.
expected="usr/bin/zuvo
usr/bin/zuvo-app
usr/share/applications/com.zuvo.app.desktop
usr/share/doc/zuvo/README.md"
files_of() { awk '$1 ~ /^-/ { sub(/^\.?\//, "", $6); print $6 }' | sort; }
deb_files="$(dpkg-deb -c "$deb" | files_of)"
[ "$deb_files" = "$expected" ] || fail "package files differ:
$deb_files"
tgz_files="$(tar -tvzf "$tgz" | files_of)"
[ "$tgz_files" = "$expected" ] || fail "tarball files differ:
$tgz_files"
tar -tzf "$tgz" | grep -qx '\(\./\)\?usr/bin/zuvo-app' || fail "the tarball has no usr/bin/zuvo-app"

root="$work/root"
dpkg-deb -x "$deb" "$root"
entry="$root/usr/share/applications/com.zuvo.app.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate refused the entry"
grep -qx 'MimeType=x-scheme-handler/zuvo;' "$entry" || fail "the entry claims no zuvo: scheme"
cmp -s "$root/usr/share/doc/zuvo/README.md" "$src/README.md" || fail "the README differs"

out="$("$root/usr/bin/zuvo" version 2>&1)" || fail "zuvo version failed: $out"
echo "$out" | grep -q "$version" || fail "zuvo version says: $out"

# The app from the extracted tree, as the packaged one: the tree's share/ is the system's data
# folder and its bin/ comes first on the search path. A per-user entry of the same name (what
# an earlier start from elsewhere wrote, naming a path that is gone) would hide the packaged one.
home="$work/home"
mkdir -p "$home/data/applications" "$home/config"
printf '[Desktop Entry]\nType=Application\nName=Zuvo\nExec=/gone/zuvo-app %%u\nTerminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/zuvo;\n' \
    >"$home/data/applications/com.zuvo.app.desktop"
cat >"$work/start-app.sh" <<'EOF'
#!/bin/sh
# Starts the app, waits (60 s at most) for its window, ends it; prints what it saw.
set -u
zuvo-app >"$ZUVO_TEST_WORK/app.log" 2>&1 &
app=$!
up=""
for _ in $(seq 1 120); do
    if xwininfo -root -tree 2>/dev/null | grep -q '"Zuvo"'; then up=yes; break; fi
    kill -0 "$app" 2>/dev/null || break
    sleep 0.5
done
kill "$app" 2>/dev/null
wait "$app"
echo "status=$? up=${up:-no}"
EOF
chmod +x "$work/start-app.sh"
seen="$(env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_CACHE_HOME="$home/cache" XDG_DATA_DIRS="$root/usr/share:/usr/local/share:/usr/share" \
    PATH="$root/usr/bin:$PATH" ZUVO_TEST_WORK="$work" \
    dbus-run-session -- xvfb-run -n 180 -a -s "-screen 0 1280x800x24" "$work/start-app.sh" \
    2>"$work/session.log")" || fail "the session around the app failed: $seen $(cat "$work/session.log")"
case "$seen" in
*up=yes*) ;;
*) fail "the app's window did not come up ($seen): $(cat "$work/app.log" "$work/session.log")" ;;
esac
case "$seen" in
*status=0*) ;;
*) fail "the app did not end cleanly on SIGTERM ($seen): $(cat "$work/app.log")" ;;
esac
[ ! -e "$home/data/applications/com.zuvo.app.desktop" ] ||
    fail "the per-user entry still hides the packaged one: $(cat "$home/data/applications/com.zuvo.app.desktop")"
grep -qx 'x-scheme-handler/zuvo=com\.zuvo\.app\.desktop;\?' "$home/config/mimeapps.list" ||
    fail "the zuvo: scheme is not the packaged entry's: $(cat "$home/config/mimeapps.list" 2>&1)"
echo "test-package: $(basename "$deb") $(du -k "$deb" | cut -f1) KiB, Depends: $depends"
