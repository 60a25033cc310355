#!/usr/bin/env bash
# The README's GNU Parallel command, run as it stands on this machine with
# four shards side by side (WORKERS=4/:), against the same batch in one process.
#   parallel_test.sh CLI_DIR SOURCE_DIR
set -euo pipefail
cli_dir=$1 source=$2
if ! command -v parallel >/dev/null; then
  echo "SKIP: GNU Parallel is not installed (scripts/install-deps.sh installs the package parallel)"
  exit 77
fi
. "$source/tests/cluster/shoot.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command=$(readme_block "$source/README.md" parallel)
[ -n "$command" ] || { echo "FAIL: the README has no GNU Parallel command" >&2; exit 1; }

make_shoot "$work/one" "$cli_dir/lumaquill-cli" "$source"
cp -a "$work/one" "$work/shards"
(cd "$work/one" && "$cli_dir/lumaquill-cli" batch --script look.lqs photos >"$work/one.log")

# The command as users type it: lumaquill-cli by its bare name, from the
# shoot folder. A home of its own keeps Parallel's first-run notice quiet.
mkdir -p "$work/home/.parallel"
touch "$work/home/.parallel/will-cite"
(cd "$work/shards" && HOME="$work/home" PATH="$cli_dir:$PATH" WORKERS=4/: bash -euc "$command" >"$work/shards.log")
verify_shards 4 "$work/one" "$work/shards" "$work/shards.log"
