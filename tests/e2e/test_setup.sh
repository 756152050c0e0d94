#!/usr/bin/env bash
# The set-up for someone who only wants the program: scripts/run installs only what building and running
# it needs (scripts/setup --program) and builds only kd714 and kd714-unit; scripts/setup alone installs
# the whole toolchain of the tests. Without root the set-up goes through sudo where it is installed, and
# else prints the one apt-get line to run. The scripts run with stand-ins for dpkg-query, apt-get, sudo
# and id that record what they are asked, and the build folder is configured for real without
# GoogleTest when the tests are off.
set -euo pipefail
build=$(cd "${1:?usage: test_setup.sh BUILD_DIR}" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kd714-setup.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# stubs DIR [sudo]: a PATH of its own: grep and cat, a dpkg-query that has nothing installed, an id of a
# user who is not root, an apt-get that records its arguments, and a sudo that records and runs them.
stubs() {
  local dir=$1
  mkdir -p "$dir"
  ln -s "$(command -v grep)" "$dir/grep"
  ln -s "$(command -v cat)" "$dir/cat"
  printf '#!/bin/bash\nexit 1\n' >"$dir/dpkg-query"
  printf '#!/bin/bash\n[ "$1" = -u ] && echo 1000\n' >"$dir/id"
  printf '#!/bin/bash\necho "apt-get $*" >>"%s/calls"\n' "$dir" >"$dir/apt-get"
  if [ "${2:-}" = sudo ]; then
    printf '#!/bin/bash\necho "sudo $1" >>"%s/calls"\n"$@"\n' "$dir" >"$dir/sudo"
  fi
  chmod +x "$dir"/*
}

# --- scripts/setup --program, through sudo: the program's packages alone ---------------------------------
stubs "$work/with-sudo" sudo
PATH=$work/with-sudo /bin/bash "$source_dir/scripts/setup" --program >"$work/out" 2>&1 ||
  fail "setup --program: $(cat "$work/out")"
install=$(grep '^apt-get install' "$work/with-sudo/calls") || fail "no install: $(cat "$work/with-sudo/calls")"
grep -qx "sudo apt-get" "$work/with-sudo/calls" || fail "not through sudo: $(cat "$work/with-sudo/calls")"
for p in cmake ninja-build g++ libncurses-dev libcli11-dev nlohmann-json3-dev libtomlplusplus-dev \
  nettle-dev; do
  grep -qw -- "$p" <<<"$install" || fail "setup --program does not install $p: $install"
done
for p in libgtest-dev clang clang-tidy lintian chromium tmux ser2net; do
  grep -qw -- "$p" <<<"$install" && fail "setup --program installs $p: $install"
done

# --- scripts/setup: the whole toolchain of the tests ----------------------------------------------------
rm "$work/with-sudo/calls"
PATH=$work/with-sudo /bin/bash "$source_dir/scripts/setup" >"$work/out" 2>&1 || fail "setup: $(cat "$work/out")"
for p in libgtest-dev clang-tidy lintian chromium ser2net; do
  grep -qw -- "$p" "$work/with-sudo/calls" || fail "setup does not install $p: $(cat "$work/with-sudo/calls")"
done

# --- without root and without sudo: the line to run, and nothing run -----------------------------------
stubs "$work/no-sudo"
status=0
PATH=$work/no-sudo /bin/bash "$source_dir/scripts/setup" --program >"$work/out" 2>&1 || status=$?
[ "$status" = 1 ] || fail "without sudo: status $status"
[ ! -e "$work/no-sudo/calls" ] || fail "without sudo, apt-get ran: $(cat "$work/no-sudo/calls")"
grep -qx "  apt-get update && apt-get install -y cmake ninja-build g++ libncurses-dev libcli11-dev \
nlohmann-json3-dev libtomlplusplus-dev nettle-dev python3" "$work/out" ||
  fail "without sudo: $(cat "$work/out")"

# --- scripts/run: the program's set-up, and the two programs built ----------------------------------------
root=$work/root
mkdir -p "$root/scripts" "$root/build"
cp "$source_dir/scripts/run" "$root/scripts/run"
printf '#!/bin/bash\necho "setup $*" >>"%s/calls"\n' "$root" >"$root/scripts/setup"
printf '#!/bin/bash\necho "build $* targets=$KD714_TARGETS" >>"%s/calls"\n' "$root" >"$root/scripts/build"
printf '#!/bin/bash\necho "kd714 $*" >>"%s/calls"\n' "$root" >"$root/build/kd714"
chmod +x "$root/scripts/"* "$root/build/kd714"
"$root/scripts/run" </dev/null >"$work/out" 2>&1 || fail "scripts/run: $(cat "$work/out")"
grep -qx "setup --program" "$root/calls" || fail "scripts/run's set-up: $(cat "$root/calls")"
grep -qE "^build build RelWithDebInfo -DKD714_TESTS=(ON|OFF) targets=kd714 kd714-unit$" "$root/calls" ||
  fail "scripts/run's build: $(cat "$root/calls")"
grep -qx "kd714 " "$root/calls" || fail "scripts/run did not start the program: $(cat "$root/calls")"

# --- the build folder without the tests: configured without GoogleTest ----------------------------------
command -v cmake >/dev/null && command -v ninja >/dev/null || {
  echo "SKIPPED the configure: no cmake or ninja" >&2
  exit 0
}
cmake -S "$source_dir" -B "$work/programs" -G Ninja -DKD714_TESTS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  >"$work/configure.log" 2>&1 || fail "configure without GoogleTest: $(cat "$work/configure.log")"
targets=$(ninja -C "$work/programs" -t targets all)
grep -q '^kd714: ' <<<"$targets" && grep -q '^kd714-unit: ' <<<"$targets" || fail "the programs are no targets"
grep -q 'kd714_tests' <<<"$targets" && fail "the tests are configured with KD714_TESTS=OFF"
echo "set-up scripts: all checks passed ($build)"
