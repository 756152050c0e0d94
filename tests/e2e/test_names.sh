#!/usr/bin/env bash
# Without names every output of the map tools is as it was before names came: the outputs of show, check,
# diff and report of the fixtures, without --names and with KD714_NAMES unset or empty, against the
# digests in tests/fixtures/maptools/unnamed.sha256 (made by the build before names; the outputs
# themselves are in unnamed.tar.gz, to show what differs), and with the exit status of each. With names
# the same commands still give a text that imports to the same map file.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
kd714=$build/kd714
fixtures=$here/../fixtures/maptools
work=$(mktemp -d "${TMPDIR:-/tmp}/kd714-names.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# run STATUS OUT COMMAND...: runs COMMAND with its standard output in OUT; any status but STATUS fails,
# with the status and what the command said on standard error.
run() {
  local want=$1 out=$2 status=0
  shift 2
  "$@" >"$out" 2>"$out.err" || status=$?
  if [ "$status" != "$want" ]; then
    cat "$out.err" >&2
    fail "$* ended with status $status, not $want"
  fi
  rm -f "$out.err"
}

# The outputs before names in full (unnamed.tar.gz), to show what differs; the digests check them too.
mkdir before
tar -xzf "$fixtures/unnamed.tar.gz" -C before
(cd before && sha256sum --quiet -c "$fixtures/unnamed.sha256") || fail "unnamed.tar.gz is not what the digests name"

# as_before WHAT: the outputs against the digests; each one that differs is shown as its difference from
# the output before names.
as_before() {
  if ! sha256sum --quiet -c "$fixtures/unnamed.sha256" >&2; then
    for f in $(awk '{print $2}' "$fixtures/unnamed.sha256"); do
      if ! cmp -s "before/$f" "$f"; then
        diff -u "before/$f" "$f" >"$f.diff" || [ $? = 1 ] # 1: they differ, as cmp found
        head -n 60 "$f.diff" >&2
      fi
    done
    fail "$1"
  fi
}

for f in studio faulty drawn; do "$kd714" import "$fixtures/$f.txt" $f.map; done
# outputs: every output that the digests name, made again; check and diff find the faulty map faulty.
outputs() {
  run 0 show-studio.txt "$kd714" show studio.map
  run 0 show-studio.json "$kd714" show --json studio.map
  run 1 check-faulty.txt "$kd714" check faulty.map
  run 1 check-faulty.json "$kd714" check --json faulty.map
  run 0 check-drawn.txt "$kd714" check drawn.map
  run 1 diff-studio-faulty.txt "$kd714" diff studio.map faulty.map
  run 1 diff-studio-faulty.json "$kd714" diff --json studio.map faulty.map
  SOURCE_DATE_EPOCH=0 run 0 report-faulty.html "$kd714" report faulty.map --title faulty
}
(unset KD714_NAMES && outputs)
as_before "an output without names is not as it was"
(export KD714_NAMES= && outputs)
as_before "an output with an empty KD714_NAMES is not as without"

# With names, the text and the JSON come back to the same map files, random ones too.
printf '1 Producer\n2 Studio A\n3 <b>&\n12 MCR # two\n32 R\xc3\xa9gie\n' >studio.names
python3 -c 'import random, sys; r = random.Random(22); sys.stdout.buffer.write(bytes(r.randrange(256) for _ in range(2112)))' >random.map
for m in studio faulty drawn random; do
  KD714_NAMES=studio.names "$kd714" show $m.map >named.txt
  "$kd714" import named.txt back.map || fail "the named text of $m.map does not import"
  cmp -s back.map $m.map || fail "the named text of $m.map imports to another map"
  "$kd714" show --json --names studio.names $m.map >named.json
  "$kd714" import named.json back.map || fail "the named JSON of $m.map does not import"
  cmp -s back.map $m.map || fail "the named JSON of $m.map imports to another map"
done
echo "names: all checks passed"
