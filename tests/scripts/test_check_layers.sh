#!/usr/bin/env bash
# The layer check (scripts/check-layers) on small source trees of its own in a temporary folder: it
# passes a tree whose #include lines stay within what each library links, and refuses, naming the file,
# the line and the libraries, an #include that reaches upward, into a subfolder's own library, to a
# header that is not there, and a file in no library's folder.
# Usage: test_check_layers.sh PYTHON CHECK_LAYERS
set -euo pipefail
python=${1:?usage: test_check_layers.sh PYTHON CHECK_LAYERS}
check=${2:?usage: test_check_layers.sh PYTHON CHECK_LAYERS}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# tree NAME: a fresh tree: "base" at the bottom, "base/detail" a library of its own that only "top"
# links, and "top" above base, each with a header and a source that include only what they may.
tree() {
  dir=$work/$1
  mkdir -p "$dir/src/base/detail" "$dir/src/top"
  printf 'base base\ndetail base/detail\ntop top base base/detail\nmid mid base\n' >"$dir/layers.txt"
  mkdir -p "$dir/src/mid"
  printf '#pragma once\n' >"$dir/src/base/base.hpp"
  printf '#include "base/base.hpp"\n#include <vector>\n' >"$dir/src/base/base.cpp"
  printf '#pragma once\n' >"$dir/src/base/detail/detail.hpp"
  printf '#pragma once\n#include "base/base.hpp"\n' >"$dir/src/top/top.hpp"
  printf '#include "top/top.hpp"\n#include "base/detail/detail.hpp"\n' >"$dir/src/top/top.cpp"
  printf '#include "base/base.hpp"\n' >"$dir/src/mid/mid.cpp"
}

# expect NAME STATUS TEXT: runs the check on tree NAME; fails the case unless it ends with STATUS and,
# when TEXT is not empty, says TEXT.
expect() {
  local name=$1 status=$2 text=$3 got=0
  "$python" "$check" "$work/$name/layers.txt" "$work/$name/src" 2>"$work/$name.err" || got=$?
  if [ "$got" != "$status" ] || { [ -n "$text" ] && ! grep -qF -- "$text" "$work/$name.err"; }; then
    echo "FAIL $name: status $got (wanted $status), said: $(cat "$work/$name.err") (wanted: $text)"
    failures=$((failures + 1))
  fi
}

tree sound
expect sound 0 ""

tree upward
printf '#pragma once\n\n#include "top/top.hpp"\n' >"$work/upward/src/base/base.hpp"
expect upward 1 'src/base/base.hpp:3: #include "top/top.hpp": base does not link top'

tree sideways  # mid and top are both above base, and neither links the other
printf '#include "base/base.hpp"\n#include "top/top.hpp"\n' >"$work/sideways/src/mid/mid.cpp"
expect sideways 1 'src/mid/mid.cpp:2: #include "top/top.hpp": mid does not link top'

tree subfolder  # base/detail is a library of its own: base's folder does not make it base's
printf '#include "base/detail/detail.hpp"\n' >"$work/subfolder/src/base/base.cpp"
expect subfolder 1 'src/base/base.cpp:1: #include "base/detail/detail.hpp": base does not link detail'

tree missing
printf '#include "base/gone.hpp"\n' >>"$work/missing/src/top/top.cpp"
expect missing 1 'src/top/top.cpp:3: #include "base/gone.hpp" is no header under src/'

tree homeless
mkdir -p "$work/homeless/src/stray"
printf '#include "base/base.hpp"\n' >"$work/homeless/src/stray/stray.cpp"
expect homeless 1 "src/stray/stray.cpp: in no library's folder"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo ok
