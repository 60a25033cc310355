#!/usr/bin/env bash
# The installed desktop integration as the desktop's own tools read it: the
# entry and the AppStream metadata pass their validators, the MIME types
# compile into a database that maps .lqs and .lqk to them, and the entry,
# metadata, icon and programs name each other correctly.
#   desktop_test.sh PREFIX VERSION   (after install_test.sh filled PREFIX)
set -euo pipefail
prefix=$1 version=$2
app=org.lumaquill.Studio
desktop=$prefix/share/applications/$app.desktop
metainfo=$prefix/share/metainfo/$app.metainfo.xml
mimexml=$prefix/share/mime/packages/$app.xml

fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in desktop-file-validate appstreamcli update-mime-database; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 77
  fi
done

out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
if grep -Eiq 'error|warning' <<<"$out"; then fail "desktop-file-validate: $out"; fi
out=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli validate: $out"

key() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(key Icon)" = "$app" ] || fail "the entry's icon is not $app"
[ -f "$prefix/share/icons/hicolor/scalable/apps/$(key Icon).svg" ] || fail "the entry's icon is not installed"
exe=$(key Exec | cut -d' ' -f1)
[ -x "$prefix/bin/$exe" ] || fail "the entry runs '$exe', which is not installed"
grep -q "<launchable type=\"desktop-id\">$app.desktop</launchable>" "$metainfo" || fail "the metadata does not launch $app.desktop"
grep -q "<id>$app</id>" "$metainfo" || fail "the metadata's id is not $app"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metadata has no release $version"
grep -q "<screenshot type=\"default\">" "$metainfo" || fail "the metadata has no default screenshot"

# Every type the entry opens is either a picture type or one this package defines;
# the metadata announces the same types.
IFS=';' read -r -a types <<<"$(key MimeType)"
for t in "${types[@]}"; do
  [ -n "$t" ] || continue
  case $t in
    image/*) ;;
    *) grep -q "<mime-type type=\"$t\">" "$mimexml" || fail "the entry opens $t, which nothing defines" ;;
  esac
  grep -q "<mediatype>$t</mediatype>" "$metainfo" || fail "the metadata does not announce $t"
done
grep -q "application/x-lumaquill-script" <<<"$(key MimeType)" || fail "the entry does not open scripts"

# The MIME package compiles, and its globs map the extensions.
db=$(mktemp -d)
trap 'rm -rf "$db"' EXIT
mkdir -p "$db/mime/packages"
cp "$mimexml" "$db/mime/packages/"
update-mime-database "$db/mime" 2>&1 | (grep -v '^$' || true) >&2
grep -qx '50:application/x-lumaquill-script:\*\.lqs' "$db/mime/globs2" || fail ".lqs is not a Lumaquill script"
grep -qx '50:application/x-lumaquill-parameters:\*\.lqk' "$db/mime/globs2" || fail ".lqk is not a Lumaquill parameter file"
grep -q 'application/x-lumaquill-parameters' "$db/mime/magic" || fail "parameter files are not recognised by content"
echo "desktop entry, AppStream metadata and MIME types valid and consistent"
