#!/usr/bin/env bash
# Installs the build into PREFIX as a packager would and checks what lands
# there: every file in its place, icons of the sizes their folders promise,
# and programs that run from the prefix alone (no source tree, no data folder).
#   install_test.sh BUILD_DIR SOURCE_DIR PREFIX STUDIO(ON|OFF) VERSION ICON_SIZES...
set -euo pipefail
build=$1 source=$2 prefix=$3 studio=$4 version=$5
shift 5
icon_sizes=("$@")
app=org.lumaquill.Studio

fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

expected=(
  bin/lumaquill-cli
  share/bash-completion/completions/lumaquill-cli
  share/doc/lumaquill/LICENSES.md
  share/doc/lumaquill/README.md
  share/doc/lumaquill/copyright
  share/man/man1/lumaquill-cli.1.gz
)
if [ "$studio" = ON ]; then
  expected+=(
    bin/lumaquill
    share/applications/$app.desktop
    share/icons/hicolor/scalable/apps/$app.svg
    share/man/man1/lumaquill.1.gz
    share/metainfo/$app.metainfo.xml
    share/mime/packages/$app.xml
  )
  for s in "${icon_sizes[@]}"; do expected+=("share/icons/hicolor/${s}x${s}/apps/$app.png"); done
fi
want=$(printf '%s\n' "${expected[@]}" | sort)
got=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
if [ "$want" != "$got" ]; then
  diff <(echo "$want") <(echo "$got") >&2 || true
  fail "the installed files differ from the list above (< expected, > installed)"
fi
for f in "${expected[@]}"; do
  case $f in bin/*) [ -x "$prefix/$f" ] || fail "$f is not executable" ;; esac
done

# Each PNG is the size its folder names.
if [ "$studio" = ON ]; then
  for s in "${icon_sizes[@]}"; do
    png=$prefix/share/icons/hicolor/${s}x${s}/apps/$app.png
    [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$png is not a PNG"
    read -r w h < <(od -An -tu1 -j16 -N8 "$png" |
      awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')
    [ "$w" = "$s" ] && [ "$h" = "$s" ] || fail "$png is ${w}x${h}, not ${s}x${s}"
  done
fi

# The programs from the prefix alone: an empty home and working folder, a
# PATH with only the prefix and the system.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/home" "$work/run"
cp "$source/resources/photos/coffee.png" "$work/run/photo.png"
run() { (cd "$work/run" && env -i HOME="$work/home" PATH="$prefix/bin:/usr/bin:/bin" LC_ALL=C.UTF-8 "$@"); }

[ "$(run lumaquill-cli --version)" = "lumaquill-cli $version" ] || fail "lumaquill-cli --version is not 'lumaquill-cli $version'"
echo 'RESIZE 300 200' >"$work/run/small.lqs"
run lumaquill-cli run small.lqs photo.png -o photo.jpg >/dev/null || fail "run from the prefix failed"
run lumaquill-cli apply Watercolor photo.jpg -o out.jpg >/dev/null || fail "apply from the prefix failed"
[ "$(head -c 3 "$work/run/out.jpg" | od -An -tx1 | tr -d ' \n')" = ffd8ff ] || fail "out.jpg is not a JPEG"
run lumaquill-cli resources --sheet sheet.png >/dev/null || fail "the embedded pictures are missing"
if [ "$studio" = ON ]; then
  [ "$(run lumaquill --version)" = "lumaquill $version" ] || fail "lumaquill --version is not 'lumaquill $version'"
  run lumaquill --help | grep -q -- '--default-image' || fail "lumaquill --help does not answer without a display"
fi
echo "installed $(echo "$got" | wc -l) files into $prefix; both programs run from there"
