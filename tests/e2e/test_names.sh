#!/usr/bin/env bash
# Without names every output of the map tools is as it was before names came: the outputs of show, check,
# diff and report of the fixtures, without --names and with KD714_NAMES unset or empty, against the
# digests in tests/fixtures/maptools/unnamed.sha256 (made by the build before names; the report's since
# its style sheet is made of the pieces that the fleet's report shares, the same rules in another order,
# which Chromium draws and prints pixel for pixel as before). With names the same commands still give a
# text that imports to the same map file.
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

for f in studio faulty drawn; do "$kd714" import "$fixtures/$f.txt" $f.map; done
# outputs: every output that the digests name, made again.
outputs() {
  "$kd714" show studio.map >show-studio.txt
  "$kd714" show --json studio.map >show-studio.json
  "$kd714" check faulty.map >check-faulty.txt || true
  "$kd714" check --json faulty.map >check-faulty.json || true
  "$kd714" check drawn.map >check-drawn.txt
  "$kd714" diff studio.map faulty.map >diff-studio-faulty.txt || true
  "$kd714" diff --json studio.map faulty.map >diff-studio-faulty.json || true
  SOURCE_DATE_EPOCH=0 "$kd714" report faulty.map --title faulty >report-faulty.html
}
(unset KD714_NAMES && outputs)
sha256sum --quiet -c "$fixtures/unnamed.sha256" || fail "an output without names is not as it was"
(export KD714_NAMES= && outputs)
sha256sum --quiet -c "$fixtures/unnamed.sha256" || fail "an output with an empty KD714_NAMES is not as without"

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
