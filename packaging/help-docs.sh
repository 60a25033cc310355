#!/usr/bin/env bash
# Writes the manual pages and the bash completion from the programs' own
# --help, so that neither can fall behind the options the programs accept.
#
#   help-docs.sh man PROGRAM NAME TITLE EXTRA.roff OUT.1
#       PROGRAM's --help (and, when it lists subcommands, each one's --help)
#       as a section-1 page; EXTRA.roff (hand-written sections: examples,
#       exit status, files) is appended.
#   help-docs.sh completion CLI OUT
#       bash completion for the command-line tool: its commands, options,
#       effects (number, script id, name), built-in textures and frames.
set -euo pipefail

# Turns one --help text (stdin) into records, one per line, fields split by
# a tab: "usage<TAB>text", "about<TAB>text", "item<TAB>SECTION<TAB>TERM<TAB>TEXT".
# Handles both the CLI11 layout ("  -o,--out TEXT   description") and the Qt
# one ("  -o, --out <file>  description"); a description that does not fit
# beside its term continues on the next, deeply indented line.
parse_help() {
  awk '
    function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
    /^Usage: / { print "usage\t" trim(substr($0, 8)); next }
    /^[A-Za-z][A-Za-z ]*:[ \t]*$/ { section = trim($0); sub(/:$/, "", section); next }
    /^[ \t]*$/ { next }
    /^[ \t]/ {
      if (section == "") { print "about\t" trim($0); next }
      line = $0
      if (match(line, /^            +[^ ]/) && n > 0) { text[n] = trim(text[n] " " trim(line)); next }
      line = trim(line)
      if (match(line, /  +/)) {
        term = substr(line, 1, RSTART - 1); desc = trim(substr(line, RSTART + RLENGTH))
      } else {
        term = line; desc = ""
      }
      n++; sec[n] = section; name[n] = term; text[n] = desc
      next
    }
    { print "about\t" trim($0) }
    END { for (i = 1; i <= n; i++) print "item\t" sec[i] "\t" name[i] "\t" text[i] }
  '
}

# roff: backslashes doubled, hyphens as minus signs (so options copy and
# paste), a leading dot or quote defused.
roff() {
  sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
}

# Every section of one help text but its subcommands (positionals, options,
# any option group) as roff .TP paragraphs, in the order --help lists them.
roff_items() {
  local records=$1 sections section label
  sections=$(grep '^item	' <<<"$records" | cut -f2 | awk '!seen[$0]++' | grep -vx 'Subcommands' || true)
  while IFS= read -r section; do
    [ -n "$section" ] || continue
    case $section in
      Positionals | Arguments) label=ARGUMENTS ;;
      *) label=$(tr '[:lower:]' '[:upper:]' <<<"$section") ;;
    esac
    [ -n "${2:-}" ] && printf '.PP\n\\fB%s\\fR\n' "$label" || printf '.SH %s\n' "$label"
    grep -F "item	$section	" <<<"$records" | while IFS=$'\t' read -r _ _ term text; do
      printf '.TP\n\\fB%s\\fR\n%s\n' "$(roff <<<"$term")" "$(roff <<<"$text")"
    done
  done <<<"$sections"
}

# roff_commands PROGRAM NAME PATH RECORDS: a subsection for each command
# below PATH ("", "preset", ...) that RECORDS (PATH's help) lists, and for
# the commands below those.
roff_commands() {
  local prog=$1 name=$2 path=$3 records=$4 sub
  local -a words
  while IFS=$'\t' read -r _ _ sub _; do
    [ -n "$sub" ] || continue
    read -r -a words <<<"$path $sub"
    local subrecords subusage subabout
    subrecords=$(parse_help < <("$prog" "${words[@]}" --help))
    subusage=$(grep -m1 '^usage	' <<<"$subrecords" | cut -f2-)
    subabout=$(grep '^about	' <<<"$subrecords" | cut -f2- | tr '\n' ' ' | sed 's/ $//')
    printf '.SS "%s"\n' "$(roff <<<"${words[*]}")"
    printf '\\fB%s\\fR %s\n.PP\n%s\n' "$(roff <<<"$name")" "$(roff <<<"${subusage#* }")" \
      "$(roff <<<"$subabout")"
    roff_items "$subrecords" sub
    roff_commands "$prog" "$name" "${words[*]}" "$subrecords"
  done < <(grep '^item	Subcommands	' <<<"$records" || true)
}

cmd_man() {
  local prog=$1 name=$2 title=$3 extra=$4 out=$5
  local help records about usage
  help=$("$prog" --help)
  records=$(parse_help <<<"$help")
  about=$(grep '^about	' <<<"$records" | cut -f2- | tr '\n' ' ' | sed 's/ $//')
  usage=$(grep -m1 '^usage	' <<<"$records" | cut -f2-)
  local version
  version=$("$prog" --version | head -n1)
  {
    printf '.\\" Generated from "%s --help" at build time; do not edit.\n' "$name"
    printf '.TH "%s" "1" "" "%s" "%s"\n' "$(tr '[:lower:]' '[:upper:]' <<<"$name" | roff)" \
      "$(roff <<<"$version")" "$title"
    printf '.nh\n.ad l\n'
    printf '.SH NAME\n%s \\- %s\n' "$(roff <<<"$name")" "$(roff <<<"${about%.}")"
    printf '.SH SYNOPSIS\n\\fB%s\\fR %s\n' "$(roff <<<"$name")" "$(roff <<<"${usage#* }")"
    printf '.SH DESCRIPTION\n%s\n' "$(roff <<<"$about")"
    roff_items "$records"
    if grep -q '^item	Subcommands	' <<<"$records"; then
      printf '.SH COMMANDS\n'
      roff_commands "$prog" "$name" "" "$records"
    fi
    cat "$extra"
  } >"$out.tmp"
  mv "$out.tmp" "$out"
}

# Words for a bash array literal, each quoted.
quoted_words() {
  local w out=""
  while IFS= read -r w; do
    [ -n "$w" ] && out+=" $(printf '%q' "$w")"
  done
  printf '%s' "${out# }"
}

# Option names of one help text, whatever group lists them ("-o,--out TEXT" -> "-o --out").
option_names() {
  grep '^item	' | cut -f3 | grep '^-' | sed -e 's/[ <].*//' -e 's/,/ /g' | tr ' ' '\n' | grep '^-' || true
}

# Options of one help text that take a value (the term names a type or
# <value>); with a pattern, only those whose type matches it.
valued_options() {
  grep '^item	' | cut -f3 | grep '^-' | grep -E " .*${1:-}" | sed -e 's/ .*//' -e 's/,/ /g' | tr ' ' '\n' |
    grep '^-' || true
}

# command_paths CLI PATH: every command below PATH, one a line, as the words
# that name it ("apply", "preset", "preset save").
command_paths() {
  local cli=$1 path=$2 sub
  while IFS= read -r sub; do
    [ -n "$sub" ] || continue
    echo "${path:+$path }$sub"
    command_paths "$cli" "${path:+$path }$sub"
  done < <("$cli" $path --help | parse_help | grep '^item	Subcommands	' | cut -f3)
}

cmd_completion() {
  local cli=$1 out=$2
  local records subs
  records=$(parse_help < <("$cli" --help))
  subs=$(grep '^item	Subcommands	' <<<"$records" | cut -f3)
  # Effects as listed: number, name (may hold spaces), script id or "-".
  local effects
  effects=$("$cli" effects | awk '{
      num = substr($0, 1, 4); nm = substr($0, 6, 21); id = substr($0, 28, 20)
      gsub(/^ +| +$/, "", num); gsub(/^ +| +$/, "", nm); gsub(/^ +| +$/, "", id)
      print num "\t" nm "\t" id }')
  local resources
  resources=$("$cli" resources | awk '{ print $1 }')
  {
    printf '# bash completion for lumaquill-cli. Generated from "lumaquill-cli --help",\n'
    printf '# "lumaquill-cli effects" and "lumaquill-cli resources" at build time; do not edit.\n\n'
    printf '_lumaquill_cli() {\n'
    printf '  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n'
    printf '  local commands=(%s)\n' "$(quoted_words <<<"$subs")"
    printf '  local global_options=(%s)\n' "$(option_names <<<"$records" | quoted_words)"
    printf '  local effects=(%s)\n' "$( { cut -f1 <<<"$effects"; cut -f3 <<<"$effects" | grep -v '^-$'; \
      cut -f2 <<<"$effects"; echo none; } | awk '!seen[$0]++' | quoted_words)"
    printf '  local textures=(%s)\n' "$(sed -n 's|^TextureList/||p' <<<"$resources" | quoted_words)"
    printf '  local frames=(%s)\n' "$(sed -n 's|^FrameList/||p' <<<"$resources" | quoted_words)"
    printf '  COMPREPLY=()\n'
    printf '  local options=() valued=() numeric=() subcommands=()\n'
    # The command typed so far: the longest run of words, options aside,
    # that names a command ("preset save"); `last` is the index of its last word.
    printf '  local path="" last=0 i w\n'
    printf '  for ((i = 1; i < COMP_CWORD; i++)); do\n'
    printf '    w=${COMP_WORDS[i]}\n'
    printf '    case $w in -*) continue ;; esac\n'
    printf '    case "${path:+$path }$w" in\n'
    printf '      %s) path="${path:+$path }$w"; last=$i ;;\n' "$(command_paths "$cli" "" | quoted_words | sed 's/ /|/g; s/\\|/\\ /g')"
    printf '      *) break ;;\n'
    printf '    esac\n'
    printf '  done\n'
    printf '  case $path in\n'
    local path pathrecords
    while IFS= read -r path; do
      pathrecords=$(parse_help < <("$cli" $path --help))
      printf '    %s)\n' "$(printf '%q' "$path")"
      printf '      options=(%s)\n' "$(option_names <<<"$pathrecords" | quoted_words)"
      printf '      valued=(%s)\n' "$(valued_options <<<"$pathrecords" | quoted_words)"
      printf '      numeric=(%s)\n' "$(valued_options 'INT|UINT|FLOAT|NUMBER' <<<"$pathrecords" | quoted_words)"
      printf '      subcommands=(%s) ;;\n' "$(grep '^item	Subcommands	' <<<"$pathrecords" | cut -f3 | quoted_words)"
    done < <(command_paths "$cli" "")
    printf '    "")\n'
    printf '      _lumaquill_cli_reply "${commands[@]}" "${global_options[@]}"\n'
    printf '      return ;;\n'
    printf '  esac\n'
    printf '  if [ ${#subcommands[@]} -gt 0 ] && [ $last -eq $((COMP_CWORD - 1)) ] && [[ $cur != -* ]]; then\n'
    printf '    _lumaquill_cli_reply "${subcommands[@]}"\n'
    printf '    return\n'
    printf '  fi\n'
    cat <<'EOF'
  # The value of an option.
  local v
  for v in "${numeric[@]}"; do
    [ "$prev" = "$v" ] && return
  done
  for v in "${valued[@]}"; do
    [ "$prev" = "$v" ] || continue
    case $prev in
      --effect) _lumaquill_cli_reply "${effects[@]}" ;;
      --texture) _lumaquill_cli_reply "${textures[@]}"; _lumaquill_cli_files ;;
      --frame) _lumaquill_cli_reply "${frames[@]}"; _lumaquill_cli_files ;;
      --script) _lumaquill_cli_files '*.lqs' ;;
      --out-dir) _lumaquill_cli_dirs ;;
      --shard|*-color) ;;
      *) _lumaquill_cli_files ;;
    esac
    return
  done
  if [[ $cur == -* ]]; then
    _lumaquill_cli_reply "${options[@]}"
    return
  fi
  # apply's first word is the effect; every other word is a file.
  if [ "$path" = apply ]; then
    local words=0
    for ((i = last + 1; i < COMP_CWORD; i++)); do
      case ${COMP_WORDS[i]} in -*) ;; *) words=$((words + 1)) ;; esac
    done
    if [ $words -eq 0 ]; then
      _lumaquill_cli_reply "${effects[@]}"
      return
    fi
  fi
  _lumaquill_cli_files
}

# Candidates that start with the word typed, quoted as the shell needs them.
_lumaquill_cli_reply() {
  local cur=${COMP_WORDS[COMP_CWORD]} w
  for w in "$@"; do
    [[ $w == "$cur"* ]] && COMPREPLY+=("$(printf '%q' "$w")")
  done
}

_lumaquill_cli_files() {
  local cur=${COMP_WORDS[COMP_CWORD]} f
  compopt -o filenames 2>/dev/null
  while IFS= read -r f; do
    [ -d "$f" ] || [ -z "${1:-}" ] || [[ $f == $1 ]] || continue
    COMPREPLY+=("$f")
  done < <(compgen -f -- "$cur")
}

_lumaquill_cli_dirs() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  compopt -o filenames 2>/dev/null
  mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -d -- "$cur")
}

complete -F _lumaquill_cli lumaquill-cli
EOF
  } >"$out.tmp"
  mv "$out.tmp" "$out"
}

case ${1:-} in
  man) shift; cmd_man "$@" ;;
  completion) shift; cmd_completion "$@" ;;
  *) echo "usage: help-docs.sh man PROGRAM NAME TITLE EXTRA OUT | completion CLI OUT" >&2; exit 2 ;;
esac
