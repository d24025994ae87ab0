#!/usr/bin/env bash
# Usage: install-test.sh BUILD_DIR VERSION, inside a session bus of its own.
set -euo pipefail
build=$1
version=$2
work=$(mktemp -d /tmp/opal-install-test-XXXXXX)
player=
cleanup() {
  if [ -n "$player" ] && kill -0 "$player" 2>/dev/null; then kill "$player"; wait "$player" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "install-test: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install failed"; }

# Each file in its place.
libdir=$(find "$prefix" -name libqpxdae.so -path '*/opal/*' | head -n 1)
[ -n "$libdir" ] || fail "libqpxdae.so is not installed under lib*/opal"
for f in bin/opal bin/opal-cli share/applications/org.opalplayer.Opal.desktop \
         share/metainfo/org.opalplayer.Opal.metainfo.xml share/man/man1/opal-cli.1 \
         share/man/man1/opal.1 \
         share/icons/hicolor/scalable/apps/org.opalplayer.Opal.svg \
         share/icons/hicolor/48x48/apps/org.opalplayer.Opal.png \
         share/icons/hicolor/256x256/apps/org.opalplayer.Opal.png; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
[ ! -e "$prefix/bin/libqpxdae.so" ] || fail "the library lies in bin"
[ -f "$(dirname "$libdir")/libopal-http.so" ] || fail "the network module is not installed beside the library"

# The installed files validate.
desktop-file-validate "$prefix/share/applications/org.opalplayer.Opal.desktop" || fail "desktop file"
appstreamcli validate --no-net "$prefix/share/metainfo/org.opalplayer.Opal.metainfo.xml" >"$work/as.log" \
  || { cat "$work/as.log"; fail "metainfo"; }
for page in opal-cli.1 opal.1; do
  man -l --warnings "$prefix/share/man/man1/$page" >/dev/null 2>"$work/man.log" || true
  [ ! -s "$work/man.log" ] || { cat "$work/man.log"; fail "the manual page $page has faults"; }
  grep -q "^\.TH .* \"Opal $version\"" "$prefix/share/man/man1/$page" || fail "$page does not name version $version"
done

# The installed opal-cli runs and finds the library.
out=$("$prefix/bin/opal-cli" --version)
case "$out" in *"$version"*) ;; *) fail "opal-cli --version said: $out" ;; esac
democue=$(dirname "$libdir")/demo/demo.cue
demoDrive() {
  local drives
  drives=$("$prefix/bin/opal-cli" drives 2>&1) || fail "opal-cli drives: $drives"
  awk -v cue="$democue" '$NF == cue { print $1; exit }' <<<"$drives"
}
# The demo disc only when asked for: by the build's option, or as the
# install's "demo" component.
if grep -q '^OPAL_INSTALL_DEMO:BOOL=ON$' "$build/CMakeCache.txt"; then
  [ -f "$democue" ] || fail "OPAL_INSTALL_DEMO is on and the demo disc is not installed"
else
  [ ! -e "$(dirname "$democue")" ] || fail "the demo disc is installed without being asked for"
  [ -z "$(demoDrive)" ] || fail "a demo drive without the demo disc"
  cmake --install "$build" --prefix "$prefix" --component demo >>"$work/install.log" \
    || { cat "$work/install.log"; fail "cmake --install --component demo failed"; }
  [ -f "$democue" ] || fail "the demo component did not install the demo disc"
fi
demo=$(demoDrive)
[ -n "$demo" ] || fail "the installed demo disc is not a drive: $("$prefix/bin/opal-cli" drives 2>&1)"

# The installed player, on the demo disc with settings and data of its own:
# it plays (seen on the bus), quits when asked, and leaves its data in the
# user's data folder, not beside itself.
home=$work/home
mkdir -p "$home/config/opal" "$home/data" "$home/run"
chmod 700 "$home/run"
printf '; opal settings 1\n\n[\\\\Software\\\\Orvo Inc.\\\\QPX\\\\Opal 1.0]\nDriveIndex=%s\n' \
  "$demo" >"$home/config/opal/machine.reg"
# In a sanitizer build, a leak report at the player's exit (once in 18 runs:
# 252 bytes allocated inside Qt) would fail this test for what it does not
# check; the suites check leaks.
HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run \
  QT_QPA_PLATFORM=offscreen OPAL_AUDIO=virtual OPAL_AUTOPLAY=1 GSETTINGS_BACKEND=memory \
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  "$prefix/bin/opal" >"$work/opal.log" 2>&1 &
player=$!

get() {
  dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.opal /org/mpris/MediaPlayer2 \
    org.freedesktop.DBus.Properties.Get string:org.mpris.MediaPlayer2.Player "string:$1" 2>/dev/null
}
status=
for _ in $(seq 1 200); do
  kill -0 "$player" 2>/dev/null || { cat "$work/opal.log"; fail "the installed player ended"; }
  status=$(get PlaybackStatus | awk -F'"' '/string/ { print $2 }') || true
  [ "$status" = Playing ] && break
  sleep 0.2
done
[ "$status" = Playing ] || { cat "$work/opal.log"; fail "the installed player does not play the demo disc"; }
get Metadata | grep -A1 '"xesam:trackNumber"' | grep -q 'int32 1' || fail "no track number 1"
# Its titles on a first run, with no information file of the user's: the
# demo disc carries them as CD-Text.
get Metadata | grep -A1 '"xesam:title"' | grep -q '"First Melody"' || fail "no title for the demo disc"

dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.opal /org/mpris/MediaPlayer2 \
  org.mpris.MediaPlayer2.Quit >/dev/null || fail "Quit"
for _ in $(seq 1 100); do kill -0 "$player" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$player" 2>/dev/null; then fail "the player did not quit"; fi
wait "$player" || { cat "$work/opal.log"; fail "the player ended with an error"; }
player=
! grep -q "Unable to load" "$work/opal.log" || { cat "$work/opal.log"; fail "library not found"; }
[ -f "$home/data/opal/default.eqs" ] || fail "no default.eqs in the user's data folder"
[ ! -e "$prefix/bin/default.eqs" ] || fail "the player wrote its data beside itself"
echo "install-test: installed, validated, played and quit"
