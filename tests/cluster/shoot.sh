# Shared by the cluster runs (sourced): a shoot folder of pictures and a
# script, the README's cluster commands, and the check that a batch split
# into shards wrote exactly what one process writes.

# readme_block README NAME: the code block that follows the line
# "<!-- cluster: NAME -->" in the README, so that what runs here is what the
# README tells users to type.
readme_block() {
  awk -v marker="<!-- cluster: $2 -->" '
    $0 == marker { found = 1; next }
    found == 1 && /^```/ { found = 2; next }
    found == 2 && /^```/ { exit }
    found == 2 { print }
  ' "$1"
}

# make_shoot DIR CLI SOURCE_DIR: DIR/photos with fifteen small pictures in
# JPEG, PNG and WebP, two of which would give the same output name
# (dup.jpg, dup.JPG), and DIR/look.lqs, a script whose result depends on
# nothing but the picture.
make_shoot() {
  local dir=$1 cli=$2 src=$3 n=0 photo size ext
  mkdir -p "$dir/photos"
  for photo in coffee chelsea astronaut; do
    for size in 96 128; do
      for ext in jpg png; do
        n=$((n + 1))
        printf 'RESIZE %d %d\n' "$size" "$((size * 2 / 3 + n))" >"$dir/resize.lqs"
        "$cli" run "$dir/resize.lqs" "$src/resources/photos/$photo.png" -o "$dir/photos/$photo-$size.$ext" >/dev/null
      done
    done
  done
  "$cli" run "$dir/resize.lqs" "$src/resources/photos/chelsea.png" -o "$dir/photos/cat.webp" >/dev/null
  "$cli" run "$dir/resize.lqs" "$src/resources/photos/coffee.png" -o "$dir/photos/dup.jpg" >/dev/null
  cp "$dir/photos/astronaut-96.jpg" "$dir/photos/dup.JPG"
  rm "$dir/resize.lqs"
  printf '%s\n' '# sepia, then a lift: no random strokes, so every run gives the same pixels' \
    'EFFECT VintageSepia 0 70 50 50 25' 'EFFECT Adjustments 60 60 55 15 52' >"$dir/look.lqs"
}

# verify_shards SHARDS ONE SHARDED LOG...: ONE/photos holds the results of
# one process, SHARDED/photos those of the shards, whose printed output is in
# the LOG files. Every result exists exactly once and equals the one-process
# result byte for byte; each shard reported, and their counts add up to the
# whole batch.
verify_shards() {
  local shards=$1 one=$2 sharded=$3
  shift 3
  local want got written=0 total=0 reports=0 line
  want=$(cd "$one/photos" && ls | grep '_LQ')
  got=$(cd "$sharded/photos" && ls | grep -v '^\.' | grep '_LQ' || true)
  [ "$(wc -l <<<"$want")" -ge 13 ] || { echo "FAIL: the one-process batch wrote only: $want" >&2; return 1; }
  if [ "$want" != "$got" ]; then
    echo "FAIL: the shards' results differ from one process's (< one process, > shards):" >&2
    diff <(echo "$want") <(echo "$got") >&2 || true
    return 1
  fi
  # Nothing else beside them: no temporary file left behind.
  if [ "$(cd "$sharded/photos" && ls -A | wc -l)" != "$(cd "$one/photos" && ls -A | wc -l)" ]; then
    echo "FAIL: the shards left other files: $(cd "$sharded/photos" && ls -A)" >&2
    return 1
  fi
  local f
  for f in $want; do
    cmp -s "$one/photos/$f" "$sharded/photos/$f" || { echo "FAIL: $f differs from the one-process result" >&2; return 1; }
  done
  while IFS= read -r line; do
    [[ $line =~ Batch\ complete:\ ([0-9]+)\ of\ ([0-9]+) ]] || continue
    reports=$((reports + 1))
    written=$((written + BASH_REMATCH[1]))
    total=$((total + BASH_REMATCH[2]))
  done < <(cat "$@")
  local n
  n=$(wc -l <<<"$want")
  if [ "$reports" != "$shards" ] || [ "$written" != "$n" ] || [ "$total" != "$n" ]; then
    echo "FAIL: $reports of $shards shards report $written of $total pictures written, the batch has $n" >&2
    cat "$@" >&2
    return 1
  fi
  echo "$n results, each written once by one shard, identical to one process's"
}
