#!/usr/bin/env bash
# Usage: package-test.sh OPAL_DEB
# Checks the Debian package: its control fields and contents, then installs
# it with dpkg into a scratch root (a dpkg database of its own, never the
# machine's), runs the installed programs from there on a disc image, and
# removes it again, which must leave nothing behind.
set -euo pipefail
deb=$(realpath "$1")
work=$(mktemp -d /tmp/opal-package-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "package-test: $*" >&2; exit 1; }

field() { dpkg-deb -f "$deb" "$1"; }
version=$(field Version)
arch=$(dpkg --print-architecture)
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
[ "$(field Package)" = opal ] || fail "package name $(field Package)"
[ "$(basename "$deb")" = "opal_${version}_${arch}.deb" ] || fail "file name $(basename "$deb") for $version"
# The dependencies dpkg-shlibdeps found: Qt from the player, ALSA and libcurl
# from both programs, libcdio-paranoia only from the private library.
depends=$(field Depends)
for lib in libc6 libqt6widgets6 libasound2 libcurl4 libdiscid0 libcdio-paranoia; do
  grep -Eq "(^|, )${lib}[^,]* \(>=" <<<"$depends" || fail "no versioned dependency on $lib: $depends"
done
recommends=$(field Recommends)
for p in fonts-dejavu-core fonts-droid-fallback qt6-wayland; do
  grep -Eq "(^|, )$p(,|$| )" <<<"$recommends" || fail "$p is not recommended: $recommends"
done

# Contents: root's, folders 0755, everything under /usr, no demo disc, the
# manual pages and the changelog compressed.
dpkg-deb -c "$deb" >"$work/contents"
awk '$2 != "root/root" { print; bad = 1 } END { exit bad }' "$work/contents" || fail "files not owned by root"
awk '/^d/ && $1 != "drwxr-xr-x" { print; bad = 1 } END { exit bad }' "$work/contents" || fail "folders not 0755"
awk '$6 !~ /^\.\/(usr\/.*)?$/ { print; bad = 1 } END { exit bad }' "$work/contents" || fail "files outside /usr"
! grep -q '/demo' "$work/contents" || fail "the demo disc is in the package"
expected=(usr/bin/opal usr/bin/opal-cli "usr/lib/$triplet/opal/libqpxdae.so"
          usr/share/applications/org.opalplayer.Opal.desktop
          usr/share/metainfo/org.opalplayer.Opal.metainfo.xml
          usr/share/icons/hicolor/scalable/apps/org.opalplayer.Opal.svg
          usr/share/icons/hicolor/48x48/apps/org.opalplayer.Opal.png
          usr/share/man/man1/opal.1.gz usr/share/man/man1/opal-cli.1.gz
          usr/share/doc/opal/copyright usr/share/doc/opal/changelog.gz)
for f in "${expected[@]}"; do
  grep -q " \./$f\$" "$work/contents" || fail "$f is not in the package"
done

# Into a scratch root, through dpkg as apt would call it. Its database knows
# no other package, so the dependencies are the machine's and not checked.
root=$work/root
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
touch "$admin/status" "$admin/available"
asroot=()
[ "$(id -u)" -eq 0 ] || asroot=(fakeroot)
dpkg_() { "${asroot[@]}" dpkg --root="$root" --force-depends --force-script-chrootless "$@"; }
dpkg_ -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i failed"; }

# The launcher starts the installed player.
exec_line=$(grep '^Exec=' "$root/usr/share/applications/org.opalplayer.Opal.desktop")
program=$(awk '{ print $1 }' <<<"${exec_line#Exec=}")
[ -x "$root/usr/bin/$program" ] || fail "the launcher's $exec_line is not an installed program"
for page in opal opal-cli; do
  zcat "$root/usr/share/man/man1/$page.1.gz" | grep -q "^\.TH .* \"Opal $version\"" \
    || fail "$page(1) does not name version $version"
done
[ "$("$root/usr/bin/opal" --version)" = "opal $version" ] || fail "opal --version: $("$root/usr/bin/opal" --version)"
cli_version=$("$root/usr/bin/opal-cli" --version)
grep -qw -- "$version" <<<"$cli_version" || fail "opal-cli --version: $cli_version"

# The installed opal-cli plays an image: it finds libqpxdae.so in its private
# folder, reads the disc and writes every frame of it.
cli=$root/usr/bin/opal-cli
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data OPAL_AUDIO=virtual
mkdir -p "$HOME"
"$cli" make-image "$work/disc.cue" --tracks 150,500 --leadout 800 >/dev/null || fail "make-image"
toc=$("$cli" toc --image "$work/disc.cue" 2>&1) || fail "opal-cli toc: $toc"
grep -q "Unable to load" <<<"$toc" && fail "opal-cli toc: $toc"
"$cli" play --image "$work/disc.cue" --all --out "$work/disc.wav" --eq off >"$work/play.log" 2>&1 \
  || { cat "$work/play.log"; fail "opal-cli play failed"; }
size=$(stat -c %s "$work/disc.wav")
# 44 bytes of header and 650 frames of 2352 bytes.
[ "$size" -eq $((44 + 650 * 2352)) ] || fail "disc.wav has $size bytes"

# Removing it leaves nothing of it behind: no file under the scratch root
# but dpkg's own database, which no longer lists it.
dpkg_ --remove opal >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg --remove failed"; }
left=$(find "$root" -mindepth 1 -path "$root/var" -prune -o -print)
[ -z "$left" ] || fail "left behind after removal: $left"
status=$(dpkg-query --admindir="$admin" -W -f='${db:Status-Status}' opal 2>/dev/null) || true
[ -z "$status" ] || [ "$status" = not-installed ] || fail "opal is still $status"
echo "package-test: $(basename "$deb") checked, installed, played and removed"
