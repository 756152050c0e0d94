#!/usr/bin/env bash
# Maps under git, with kd714 as git's merge driver and diff text converter in a throwaway repository: two
# branches that change neighbouring switches of one map file and of one text file merge clean and give
# the expected map; the same switch changed differently is one conflict, with markers around that line
# only in the text and our value kept in the map file; git diff of a map file shows the switch lines
# that changed, with the panels' names when the driver lines give a names file.
set -euo pipefail
build=$(cd "$1" && pwd)
kd714=$build/kd714
work=$(mktemp -d "${TMPDIR:-/tmp}/kd714-git.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
command -v git >/dev/null || {
  echo "SKIPPED: no git (scripts/setup installs it)" >&2
  exit 77
}

# A git of its own: no user's or system's configuration.
export HOME=$work GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=$work/gitconfig
export GIT_AUTHOR_NAME=kd714 GIT_AUTHOR_EMAIL=kd714@localhost GIT_COMMITTER_NAME=kd714 GIT_COMMITTER_EMAIL=kd714@localhost
unset KD714_NAMES
cd "$work"
git init -q -b main repo
cd repo

# The lines the README tells to paste, with this build's kd714.
cat >.gitattributes <<'ATTR'
*.map merge=kd714 diff=kd714
*.map.txt merge=kd714
ATTR
git config merge.kd714.name "kd714 switch map"
git config merge.kd714.driver "$kd714 merge --path %P -L %X -L %S -L %Y %O %A %B -o %A"
git config diff.kd714.textconv "$kd714 show"

# edit FILE LINE: gives one switch of a map file or of its text form the line LINE (which names the switch
# and its plain kind), in place of the line it had: the text keeps its order.
edit() {
  local file=$1 line=$2 place=${2% plain*}
  case $file in
  *.map)
    "$kd714" show "$file" | sed "s/^$place .*/$line/" >"$work/edit.txt"
    "$kd714" import "$work/edit.txt" "$file"
    ;;
  *) sed -i "s/^$place .*/$line/" "$file" ;;
  esac
}
switch_line() { "$kd714" show "$1" | grep "^panel $2 switch $3 "; }

"$kd714" import - studio.map <<'TEXT'
panel 1 switch 4 group 1
panel 1 switch 5 plain source 3 destination 12 invert
group 1 slots 6 7 8
TEXT
"$kd714" show studio.map >studio.map.txt
git add .gitattributes studio.map studio.map.txt
git commit -qm base

# ---- Neighbouring switches on two branches merge clean.
git checkout -q -b left
edit studio.map "panel 3 switch 7 plain source 3 destination 9"
edit studio.map.txt "panel 3 switch 7 plain source 3 destination 9"
git commit -qam "panel 3 switch 7 keys 9"
git diff HEAD~1 -- studio.map >diff.txt
grep -qx -- "-panel 3 switch 7 plain source 3 destination 7" diff.txt || fail "git diff lacks the old switch line: $(cat diff.txt)"
grep -qx -- "+panel 3 switch 7 plain source 3 destination 9" diff.txt || fail "git diff lacks the new switch line: $(cat diff.txt)"
[ "$(grep -c '^[-+]panel' diff.txt)" = 2 ] || fail "git diff shows other switch lines: $(cat diff.txt)"

git checkout -q main
git checkout -q -b right
edit studio.map "panel 3 switch 8 plain source 3 destination 1"
edit studio.map.txt "panel 3 switch 8 plain source 3 destination 1"
git commit -qam "panel 3 switch 8 keys 1"

# Without the driver, git's own merge of the text conflicts on the neighbouring lines.
git show main:studio.map.txt >base.txt
git show left:studio.map.txt >ours.txt
git show right:studio.map.txt >theirs.txt
if git merge-file -q ours.txt base.txt theirs.txt; then fail "git's own merge took neighbouring lines: the test proves nothing"; fi
rm base.txt ours.txt theirs.txt
git checkout -q left

git merge -q --no-edit right >merge.out 2>&1 || fail "the merge of neighbouring switches conflicts: $(cat merge.out)"
# The expected map: the base with both switches set.
git show main:studio.map.txt | sed 's/^panel 3 switch 7 .*/panel 3 switch 7 plain source 3 destination 9/;
  s/^panel 3 switch 8 .*/panel 3 switch 8 plain source 3 destination 1/' >"$work/expected.txt"
"$kd714" import "$work/expected.txt" "$work/expected.map"
cmp -s studio.map "$work/expected.map" || fail "the merged map file is not the expected map: $("$kd714" diff "$work/expected.map" studio.map)"
[ "$(switch_line studio.map 3 7)" = "panel 3 switch 7 plain source 3 destination 9" ] || fail "the map lost left's switch"
[ "$(switch_line studio.map 3 8)" = "panel 3 switch 8 plain source 3 destination 1" ] || fail "the map lost right's switch"
"$kd714" import studio.map.txt from-text.map || fail "the merged text does not import"
cmp -s from-text.map studio.map || fail "the merged text and the merged map file differ: $("$kd714" diff from-text.map studio.map)"
grep -q '^<<<<<<<' studio.map.txt && fail "conflict markers in a clean merge"
"$kd714" check studio.map >/dev/null || fail "the merged map has findings"
rm from-text.map

# ---- The same switch changed differently: one conflict, markers around that line only.
git checkout -q -b other main
edit studio.map "panel 3 switch 7 plain source 3 destination 12"
edit studio.map.txt "panel 3 switch 7 plain source 3 destination 12"
git commit -qam "panel 3 switch 7 keys 12"
git checkout -q left
if git merge -q --no-edit other >conflict.out 2>&1; then fail "a switch changed differently on both sides merged clean"; fi
[ "$(grep -c 'kd714 merge: .*panel 3 switch 7: changed differently on both sides' conflict.out)" = 2 ] ||
  fail "one conflict line per file expected: $(cat conflict.out)"
# The messages name the map's own path, not git's temporary file; the markers the branch (a git that
# knows %X) or ours and the path.
grep -q '^kd714 merge: studio.map: panel 3 switch 7: ' conflict.out || fail "the map file's message: $(cat conflict.out)"
grep -q '^kd714 merge: studio.map.txt: panel 3 switch 7: ' conflict.out || fail "the text's message: $(cat conflict.out)"
grep -q 'merge_file' conflict.out studio.map.txt && fail "git's temporary file is named: $(cat conflict.out studio.map.txt)"
marker=$(grep '^<<<<<<< ' studio.map.txt)
[ "$marker" = "<<<<<<< HEAD" ] || [ "$marker" = "<<<<<<< ours:studio.map.txt" ] || fail "our marker: $marker"
marker=$(grep '^>>>>>>> ' studio.map.txt)
[ "$marker" = ">>>>>>> other" ] || [ "$marker" = ">>>>>>> theirs:studio.map.txt" ] || fail "their marker: $marker"
grep -q "base plain source 3 destination 7; ours plain source 3 destination 9; theirs plain source 3 destination 12" conflict.out ||
  fail "the conflict does not give the three values: $(cat conflict.out)"
[ "$(grep -c '^<<<<<<< ' studio.map.txt)" = 1 ] || fail "not one conflict in the text"
sed -n '/^<<<<<<< /,/^>>>>>>> /p' studio.map.txt >block.txt
[ "$(sed -n '2p;3p;4p' block.txt)" = "panel 3 switch 7 plain source 3 destination 9
=======
panel 3 switch 7 plain source 3 destination 12" ] || fail "the markers do not stand around the switch's line alone: $(cat block.txt)"
[ "$(wc -l <block.txt)" = 5 ] || fail "the conflict block has other lines: $(cat block.txt)"
grep -qx "panel 3 switch 8 plain source 3 destination 1" studio.map.txt || fail "the text lost the merged neighbour"
[ "$(switch_line studio.map 3 7)" = "panel 3 switch 7 plain source 3 destination 9" ] || fail "the map file does not keep our value"
# kd714 merge itself on the three versions: status 1.
git show :1:studio.map.txt >base.txt
git show :2:studio.map.txt >ours.txt
git show :3:studio.map.txt >theirs.txt
status=0
"$kd714" merge base.txt ours.txt theirs.txt >merged.txt 2>err.txt || status=$?
[ "$status" = 1 ] || fail "kd714 merge with a conflict: status $status"
[ "$(wc -l <err.txt)" = 1 ] || fail "kd714 merge: one line on standard error expected: $(cat err.txt)"
rm base.txt ours.txt theirs.txt merged.txt err.txt
git merge --abort

# ---- With the names of the repository in the driver lines.
printf '3 Producer\n9 Studio C\n7 Studio A\n' >panels.names
git config diff.kd714.textconv "$kd714 show --names panels.names"
git diff main left -- studio.map >named.txt
grep -qx -- "+panel 3 switch 7 plain source 3 destination 9  # Producer hears Producer, keys Studio C" named.txt ||
  fail "git diff with names: $(cat named.txt)"
# ---- A typo in the names file of the driver line is a warning: the merge still merges clean.
printf '3 Producer\n33 Typo\n' >typo.names
git config merge.kd714.driver "KD714_NAMES=typo.names $kd714 merge --path %P -L %X -L %S -L %Y %O %A %B -o %A"
git checkout -q -b n1 main
edit studio.map.txt "panel 5 switch 1 plain source 5 destination 9"
git commit -qam "panel 5 switch 1 keys 9"
git checkout -q -b n2 main
edit studio.map.txt "panel 5 switch 2 plain source 5 destination 9"
git commit -qam "panel 5 switch 2 keys 9"
git merge -q --no-edit n1 >typo.out 2>&1 || fail "a typo in the names turned the merge into a conflict: $(cat typo.out)"
grep -q "typo.names:2: warning: " typo.out || fail "the names' typo is not told: $(cat typo.out)"
grep -qx "panel 5 switch 1 plain source 5 destination 9" studio.map.txt || fail "the merge lost n1's switch"
grep -q '#' <(grep '^panel 5 switch' studio.map.txt) && fail "the merge added names: $(grep '^panel 5' studio.map.txt)"
echo "git merge and diff: all checks passed"
