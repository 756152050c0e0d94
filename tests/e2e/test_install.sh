#!/usr/bin/env bash
# Installation as an operator meets it: `cmake --install` into a temporary prefix and the installed
# programs run from there (--version, --help, a bad option's status, every command's --help); every
# manual page rendered with warnings as errors; bash completion; the Debian package built with cpack,
# its file list and declared dependencies read back with dpkg-deb, lintian's verdict, and the package
# unpacked into a throwaway root with the programs run from there.
set -euo pipefail
build=$(cd "${1:?usage: test_install.sh BUILD_DIR}" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
version=$(head -n 1 "$source_dir/VERSION")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export LC_ALL=C.UTF-8 MANWIDTH=80
unset KD714_PORT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
section() { echo "== $*"; }

# The files that an installation holds, below its prefix.
expected_files="bin/kd714
bin/kd714-unit
share/bash-completion/completions/kd714
share/bash-completion/completions/kd714-unit
share/doc/kd714/LICENSE
share/doc/kd714/README.md
share/doc/kd714/changelog.gz
share/doc/kd714/copyright
share/man/man1/kd714-unit.1.gz
share/man/man1/kd714.1.gz
share/man/man5/kd714-map.5.gz"

# run NAME EXPECTED-STATUS PROGRAM ARGS...: runs the program with standard output and error kept in
# $tmp/out and $tmp/err, and checks its status.
run() {
  local name=$1 want=$2 status=0
  shift 2
  "$@" >"$tmp/out" 2>"$tmp/err" </dev/null || status=$?
  [ "$status" = "$want" ] || fail "$name: status $status, expected $want (stderr: $(head -c 300 "$tmp/err"))"
}
out_has() { grep -qF -- "$2" "$tmp/out" || fail "$1: standard output lacks '$2'"; }
err_has() { grep -qF -- "$2" "$tmp/err" || fail "$1: standard error lacks '$2'"; }
out_empty() { [ ! -s "$tmp/out" ] || fail "$1: standard output is not empty: $(head -c 200 "$tmp/out")"; }
err_empty() { [ ! -s "$tmp/err" ] || fail "$1: standard error is not empty: $(head -c 200 "$tmp/err")"; }

# bad_usage WHERE TEXT PROGRAM ARGS...: the program refuses the arguments with a short answer on
# standard error that holds TEXT, and status 2, prints nothing on standard output, and (for kd714) does
# not start the interactive program, whose standard input here is not a terminal.
bad_usage() {
  local where=$1 text=$2 program=$3 name
  shift 3
  name="$where $(basename "$program") $*"
  run "$name" 2 "$program" "$@"
  err_has "$name" "$text"
  out_empty "$name"
  [ "$(wc -l <"$tmp/err")" -le 4 ] || fail "$name: the usage is not short: $(cat "$tmp/err")"
}

# check_programs BIN-DIR WHERE: the command-line contract of both programs, run from BIN-DIR.
check_programs() {
  local bin=$1 where=$2 command
  run "$where kd714 --version" 0 "$bin/kd714" --version
  out_has "$where kd714 --version" "kd714 $version"
  err_empty "$where kd714 --version"
  run "$where kd714-unit --version" 0 "$bin/kd714-unit" --version
  out_has "$where kd714-unit --version" "kd714-unit $version"

  run "$where kd714 --help" 0 "$bin/kd714" --help
  out_has "$where kd714 --help" "Usage: kd714 [--port DEV]"
  out_has "$where kd714 --help" "KD714_PORT"
  out_has "$where kd714 --help" "Q  quit at once"
  err_empty "$where kd714 --help"
  grep -q '^  kd714 show ' "$tmp/out" || fail "$where kd714 --help does not list kd714 show"
  # Every command that the help lists answers its own --help.
  for command in $(sed -n 's/^  kd714 \([a-z][a-z-]*\).*/\1/p' "$tmp/out"); do
    run "$where kd714 $command --help" 0 "$bin/kd714" "$command" --help
    out_has "$where kd714 $command --help" "kd714 $command"
  done
  run "$where kd714-unit --help" 0 "$bin/kd714-unit" --help
  out_has "$where kd714-unit --help" "Usage: kd714-unit"

  # An unknown option or a stray argument: a short usage on standard error, status 2, nothing on
  # standard output, and the interactive program does not start (its standard input is not a terminal).
  bad_usage "$where" "kd714: '--bogus' is not an option; see 'kd714 --help'" "$bin/kd714" --bogus
  bad_usage "$where" "kd714: 'stray' is not a command; see 'kd714 --help'" "$bin/kd714" stray
  bad_usage "$where" "kd714: --port DEV: DEV is missing; see 'kd714 --help'" "$bin/kd714" --port
  bad_usage "$where" "kd714: --port: an empty name names no device" "$bin/kd714" --port ""
  # The program's own --port is refused beside a command, with a hint that the command accepts: a
  # command that uses a port has its own --port after its name, and one that does not takes none.
  run "$where kd714 --port DEV show" 2 "$bin/kd714" --port /dev/null show x.map
  err_has "$where kd714 --port DEV show" "kd714 show uses no port"
  ! grep -qF "show --port" "$tmp/err" || fail "$where kd714 --port DEV show: hints at show --port"
  run "$where kd714 --port DEV read" 2 "$bin/kd714" --port /dev/null read x.map
  err_has "$where kd714 --port DEV read" "kd714 read --port DEV"
  bad_usage "$where" "Usage: kd714-unit" "$bin/kd714-unit" --bogus
  bad_usage "$where" "Usage: kd714-unit" "$bin/kd714-unit" stray
}

# check_man_page FILE: renders the page (plain or compressed) with every warning of man and groff.
check_man_page() {
  local page=$1 status=0
  man --warnings -E UTF-8 -l "$page" >"$tmp/man.out" 2>"$tmp/man.err" || status=$?
  [ "$status" = 0 ] || fail "man $page: status $status"
  [ ! -s "$tmp/man.err" ] || fail "man $page warns: $(cat "$tmp/man.err")"
  [ "$(wc -l <"$tmp/man.out")" -gt 20 ] || fail "man $page: rendered only $(wc -l <"$tmp/man.out") lines"
  zcat -f "$page" | groff -t -man -ww -z -Tutf8 2>"$tmp/groff.err" || fail "groff $page: status $?"
  [ ! -s "$tmp/groff.err" ] || fail "groff $page warns: $(cat "$tmp/groff.err")"
}

# --- cmake --install into a temporary prefix ------------------------------------------------------------
section "cmake --install"
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 || {
  cat "$tmp/install.log" >&2
  fail "cmake --install failed"
}
got_files=$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$got_files" = "$expected_files" ] ||
  fail "installed files differ: $(diff <(echo "$expected_files") <(echo "$got_files") || true)"
[ -x "$prefix/bin/kd714" ] && [ -x "$prefix/bin/kd714-unit" ] || fail "the programs are not executable"
cmp -s "$prefix/share/doc/kd714/LICENSE" "$source_dir/LICENSE" || fail "LICENSE is not the project's"
grep -q "MIT License" "$prefix/share/doc/kd714/LICENSE" || fail "LICENSE is not the MIT licence"
check_programs "$prefix/bin" installed

section "changelog"
# Made from NEWS: an entry for each of its versions, newest first, with its items, the newest VERSION's.
zcat "$prefix/share/doc/kd714/changelog.gz" >"$tmp/changelog"
news_versions=$(sed -n 's/^kd714 \([0-9.]*\) (.*)$/\1/p' "$source_dir/NEWS")
[ "$(head -n 1 <<<"$news_versions")" = "$version" ] || fail "NEWS: the newest version is not VERSION's $version"
got_versions=$(dpkg-parsechangelog -l "$tmp/changelog" --all --format rfc822 2>"$tmp/parse.err" |
  sed -n 's/^Version: //p')
[ ! -s "$tmp/parse.err" ] || fail "dpkg-parsechangelog: $(cat "$tmp/parse.err")"
[ "$got_versions" = "$news_versions" ] || fail "changelog versions: $got_versions; NEWS: $news_versions"
# The items of the versions, from the newest version's heading on ("Unreleased" items wait for theirs).
[ "$(grep -c '^  \* ' "$tmp/changelog")" = "$(sed -n '/^kd714 [0-9]/,$p' "$source_dir/NEWS" | grep -c '^\* ')" ] ||
  fail "the changelog's items are not NEWS's: $(cat "$tmp/changelog")"
grep -qF "  * An empty --port" "$tmp/changelog" || fail "the changelog lacks NEWS's items: $(cat "$tmp/changelog")"
! grep -qF "project's history" "$tmp/changelog" || fail "the changelog tells no change: $(cat "$tmp/changelog")"

section "manual pages"
for page in "$source_dir"/man/* "$prefix"/share/man/man*/*.gz; do check_man_page "$page"; done
# The pages read straight from the checkout carry the version of VERSION too.
for page in "$source_dir"/man/*; do
  man -l "$page" 2>/dev/null | grep -qF "kd714 $version" || fail "man -l $page: no version $version in the page"
done
# man finds the installed pages by name, and they carry the version.
for name in "1 kd714" "1 kd714-unit" "5 kd714-map"; do
  # shellcheck disable=SC2086
  MANPATH=$prefix/share/man man --warnings $name >"$tmp/man.out" 2>"$tmp/man.err" ||
    fail "man $name: not found under the prefix"
  [ ! -s "$tmp/man.err" ] || fail "man $name warns: $(cat "$tmp/man.err")"
  grep -qF "kd714 $version" "$tmp/man.out" || fail "man $name: no version $version in the page"
done
MANPATH=$prefix/share/man man 1 kd714 >"$tmp/man.out" 2>/dev/null
for heading in "SYNOPSIS" "THE INTERACTIVE PROGRAM" "COMMANDS" "EXIT STATUS" "ENVIRONMENT" "FILES" \
  "TROUBLESHOOTING" "KD714_PORT" "ESCDELAY" "dialout" "/dev/serial/by-id/" "NETWORK SERIAL PORTS" "rfc2217://" \
  "ser2net"; do
  grep -qF -- "$heading" "$tmp/man.out" || fail "kd714(1) lacks '$heading'"
done

section "bash completion"
# complete WORDS...: what the installed completion offers for the last word.
complete_words() {
  PATH=$prefix/bin:$PATH bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    if [ "$1" = kd714 ]; then _kd714; else _kd714_unit; fi
    printf "%s\n" "${COMPREPLY[@]}"' bash "$prefix/share/bash-completion/completions/$1" "$@"
}
complete_words kd714 --p | grep -qx -- --port || fail "completion: kd714 --p does not offer --port"
complete_words kd714 --ver | grep -qx -- --version || fail "completion: kd714 --ver does not offer --version"
complete_words kd714-unit --ma | grep -qx -- --map || fail "completion: kd714-unit --ma does not offer --map"
# Only what is then accepted: no command's options at the top level, and after the program's own
# --port DEV no command (the interactive program takes none) and no second --port.
[ -z "$(complete_words kd714 --j)" ] || fail "completion: kd714 --j offers $(complete_words kd714 --j)"
[ "$(complete_words kd714 --)" = "$(printf '%s\n' --help --port --version)" ] ||
  fail "completion: kd714 -- offers $(complete_words kd714 --)"
[ -z "$(complete_words kd714 --port /dev/null "")" ] ||
  fail "completion: kd714 --port DEV offers $(complete_words kd714 --port /dev/null "")"
[ "$(complete_words kd714 --port /dev/null --)" = "$(printf '%s\n' --help --version)" ] ||
  fail "completion: kd714 --port DEV -- offers $(complete_words kd714 --port /dev/null --)"
complete_words kd714 sh | grep -qx show || fail "completion: kd714 sh does not offer show"
complete_words kd714 send --v | grep -qx -- --verify || fail "completion: kd714 send --v does not offer --verify"
mkdir -p "$tmp/by-name" && touch "$tmp/by-name/studio.map"
complete_words kd714-unit --map "$tmp/by-name/st" | grep -qx -- "$tmp/by-name/studio.map" ||
  fail "completion: --map does not complete a file name"

# library_packages PROGRAM...: the Debian packages that hold the shared libraries the programs load (a
# library is known to dpkg by the path ldd gives, or, on a merged /usr, by its real path).
library_packages() {
  local lib
  for lib in $(ldd "$@" | awk '$3 ~ /^\// { print $3 }' | sort -u); do
    { dpkg -S "$lib" 2>/dev/null || dpkg -S "$(realpath "$lib")" 2>/dev/null; } | cut -d: -f1
  done
}

# --- the Debian package ------------------------------------------------------------------------------------
section "cpack -G DEB"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/package" >"$tmp/cpack.log" 2>&1 || {
  cat "$tmp/cpack.log" >&2
  fail "cpack failed"
}
deb=$(ls "$tmp/package"/kd714_*.deb 2>/dev/null | head -n 1)
if [ -z "$deb" ]; then
  fail "no package was made"
else
  expected_deb=$(echo "$expected_files" | sed 's|^|usr/|')
  got_deb=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '/$' | LC_ALL=C sort)
  [ "$got_deb" = "$expected_deb" ] ||
    fail "the package's files differ: $(diff <(echo "$expected_deb") <(echo "$got_deb") || true)"
  [ "$(dpkg-deb -f "$deb" Package)" = kd714 ] || fail "package name"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version: $(dpkg-deb -f "$deb" Version)"
  # The dependencies are the shared libraries the programs link, as dpkg-shlibdeps found them, with the
  # versions it gives.
  depends=$(dpkg-deb -f "$deb" Depends)
  for lib in libc6 libstdc++6 libncursesw6 libtinfo6; do
    [[ ", $depends" == *", $lib ("* ]] || fail "Depends lacks $lib with a version: $depends"
  done
  while read -r owner; do
    [[ ", $depends" == *", $owner"[\ ,]* || ", $depends" == *", $owner" ]] ||
      fail "Depends lacks $owner, which holds a library that kd714 links: $depends"
  done < <(library_packages "$build/kd714" "$build/kd714-unit" | grep -v '^lib\(asan\|ubsan\)' | sort -u)
  # Every directory of the package is 0755 and every file owned by root.
  if dpkg-deb -c "$deb" | awk '$2 != "root/root" || ($1 ~ /^d/ && $1 != "drwxr-xr-x")' | grep -q .; then
    fail "ownership or directory modes: $(dpkg-deb -c "$deb" | awk '$2 != "root/root" || ($1 ~ /^d/ && $1 != "drwxr-xr-x")')"
  fi

  section "lintian"
  if command -v lintian >/dev/null; then
    lintian --fail-on error "$deb" >"$tmp/lintian.out" 2>&1 || fail "lintian: $(grep -v '^running with root' "$tmp/lintian.out")"
    grep '^[EW]:' "$tmp/lintian.out" || true
  else
    fail "lintian is not installed: run scripts/setup"
  fi

  section "dpkg -x into a throwaway root"
  dpkg -x "$deb" "$tmp/root"
  check_programs "$tmp/root/usr/bin" unpacked
  for page in "$tmp"/root/usr/share/man/man*/*.gz; do check_man_page "$page"; done
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "install: ok"
