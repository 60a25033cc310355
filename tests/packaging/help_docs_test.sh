#!/usr/bin/env bash
# The installed manual pages and bash completion against the installed
# programs' --help: every command and every option that --help lists is in
# the manual page (under its command) and is offered by the completion, as
# are the effects (number, script id, name) that `lumaquill-cli effects` lists.
#   help_docs_test.sh PREFIX STUDIO(ON|OFF)   (after install_test.sh filled PREFIX)
set -euo pipefail
prefix=$1 studio=$2
cli=$prefix/bin/lumaquill-cli
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

if ! command -v man >/dev/null; then
  echo "SKIP: man is not installed (scripts/install-deps.sh installs man-db)"
  exit 77
fi

# Option names in the option lines of a --help text ("  -o,--out TEXT  ...",
# "  -h, --help  ..."); read independently of how the pages were written.
options_of() {
  grep -E '^ +-' | sed -E 's/^ +//; s/  .*//; s/[ <].*//' | tr ',' '\n' | sed 's/^ *//' | grep -E '^-' || true
}
commands_of() {
  awk '/^Subcommands:/ { on = 1; next } /^[^ ]/ { on = 0 } on && NF { print $1 }'
}
# Every command, nested ones as their words ("preset save"), one a line.
all_commands() {
  local c
  for c in $("$cli" $1 --help | commands_of); do
    echo "${1:+$1 }$c"
    all_commands "${1:+$1 }$c"
  done
}
# A manual page as a reader sees it, ASCII so that "-" stays "-".
render() { MANWIDTH=200 man -E ascii -l "$1" 2>/dev/null; }
# The part of a rendered page under the subsection heading "   NAME".
subsection() {
  awk -v want="$1" '$0 == "   " want { on = 1; next } on && (/^   [^ ]/ || /^[^ ]/) { on = 0 } on'
}
contains_word() { grep -Eq -- "(^|[^-[:alnum:]])$2([^-[:alnum:]]|$)" <<<"$1"; }

page=$(render "$prefix/share/man/man1/lumaquill-cli.1.gz")
[ -n "$page" ] || fail "lumaquill-cli(1) does not render"
commands=$("$cli" --help | commands_of)
[ -n "$commands" ] || fail "no commands found in lumaquill-cli --help"
for o in $("$cli" --help | options_of); do
  contains_word "$page" "$o" || fail "lumaquill-cli(1) lacks the option $o"
done
while IFS= read -r c; do
  section=$(subsection "$c" <<<"$page")
  [ -n "$section" ] || { fail "lumaquill-cli(1) has no section for the command $c"; continue; }
  for o in $("$cli" $c --help | options_of); do
    contains_word "$section" "$o" || fail "lumaquill-cli(1) lacks $c's option $o"
  done
done < <(all_commands "")

if [ "$studio" = ON ]; then
  studio_page=$(render "$prefix/share/man/man1/lumaquill.1.gz")
  for o in $("$prefix/bin/lumaquill" --help | options_of); do
    contains_word "$studio_page" "$o" || fail "lumaquill(1) lacks the option $o"
  done
fi

# The completion, asked as bash asks it.
completion=$prefix/share/bash-completion/completions/lumaquill-cli
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _lumaquill_cli
           printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@"
}
offers() {  # offers WORD COMPLETIONS: the word, quoted as the shell needs it
  grep -qxF -- "$(printf '%q' "$1")" <<<"$2"
}
if ! out=$(bash -c 'source "$1" && declare -F _lumaquill_cli' _ "$completion" 2>&1); then
  fail "the completion does not load: $out"
  exit 1
fi
top=$(complete_words lumaquill-cli "")
for c in $commands $("$cli" --help | options_of); do
  offers "$c" "$top" || fail "the completion does not offer $c"
done
while IFS= read -r c; do
  offered=$(complete_words lumaquill-cli $c -)
  for o in $("$cli" $c --help | options_of); do
    offers "$o" "$offered" || fail "the completion does not offer $c's option $o"
  done
  offered=$(complete_words lumaquill-cli $c "")
  for s in $("$cli" $c --help | commands_of); do
    offers "$s" "$offered" || fail "the completion does not offer the command $c $s"
  done
done < <(all_commands "")
effects=$(complete_words lumaquill-cli apply "")
batch_effects=$(complete_words lumaquill-cli batch --effect "")
while IFS= read -r line; do
  number=$(cut -c1-4 <<<"$line" | xargs)
  name=$(cut -c6-26 <<<"$line" | sed 's/ *$//')
  id=$(cut -c28-47 <<<"$line" | xargs)
  for w in "$number" "$name" "$id"; do
    [ "$w" = - ] && continue
    offers "$w" "$effects" || fail "the completion does not offer the effect '$w' to apply"
    offers "$w" "$batch_effects" || fail "the completion does not offer the effect '$w' to batch --effect"
  done
done < <("$cli" effects)

[ $failures -eq 0 ] || { echo "$failures problems" >&2; exit 1; }
echo "manual pages and completion cover $(all_commands "" | wc -l) commands and every option of --help"
