#!/usr/bin/env bash
# scripts/lib/test-checks.sh: the whole pass on the clocks of a machine just
# booted where a time namespace can be made, and as it is, saying why, where
# not (id and unshare stood in for); the leftover check names what a run
# added, changed or removed in the source tree or the build's program layout,
# and nothing else.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL $1"
    sed 's/^/    /' "$work/out"
    failures=$((failures + 1))
}
has() {  # name pattern...: every pattern is in $work/out
    local name="$1" pattern
    shift
    for pattern in "$@"; do
        grep -qF -- "$pattern" "$work/out" || { fail "$name: no \"$pattern\""; return; }
    done
}
lacks() {  # name pattern...: no pattern is in $work/out
    local name="$1" pattern
    shift
    for pattern in "$@"; do
        if grep -qF -- "$pattern" "$work/out"; then fail "$name: \"$pattern\""; return; fi
    done
}

# run_just_booted with id answering uid $1 and, when $2 is given, an unshare
# that fails saying it; the command prints that it ran
booted_with() {
    rm -rf "$work/bin" && mkdir -p "$work/bin"
    printf '#!/bin/sh\necho %s\n' "$1" >"$work/bin/id"
    if [[ -n "${2:-}" ]]; then
        printf '#!/bin/sh\necho "%s" >&2\nexit 1\n' "$2" >"$work/bin/unshare"
    fi
    chmod +x "$work/bin"/*
    PATH="$work/bin:$PATH" bash -c \
        "top='$here'; build='$work/build'; source '$here/scripts/lib/test-checks.sh'; run_just_booted echo ran" \
        >"$work/out" 2>&1
}

booted_with 1000 && has "not root" "no time namespace here (not root)" "ran" ||
    fail "not root: the command did not run as it is"
booted_with 0 "unshare: unshare failed: Operation not permitted" &&
    has "unshare refused" "no time namespace here (unshare: unshare failed: Operation not permitted)" \
        "ran" || fail "unshare refused: the command did not run as it is"

# the fuzz build of a run: in a build directory of the run's own, where
# scripts/fuzz puts it without one, and as named when named
fuzz_build_with() {  # ORQ_BUILD_DIR ORQ_FUZZ_BUILD_DIR (empty: unset)
    env -u ORQ_BUILD_DIR -u ORQ_FUZZ_BUILD_DIR ${1:+ORQ_BUILD_DIR="$1"} \
        ${2:+ORQ_FUZZ_BUILD_DIR="$2"} bash -c \
        "top='$here'; build=\"\${ORQ_BUILD_DIR:-$here/build/test}\"
         source '$here/scripts/lib/test-checks.sh'; own_fuzz_build
         echo \"fuzz build: \${ORQ_FUZZ_BUILD_DIR:-unset}\""
}
while IFS='|' read -r name build_dir fuzz_dir expected; do
    fuzz_build_with "$build_dir" "$fuzz_dir" >"$work/out" 2>&1 || fail "fuzz build, $name: failed"
    [[ "$(cat "$work/out")" == "fuzz build: $expected" ]] || fail "fuzz build, $name"
done <<ROWS
no build directory named: scripts/fuzz's own|||unset
a build directory of the run's own|$work/b||$work/b/fuzz
a fuzz build named too|$work/b|$work/f|$work/f
ROWS

# the real thing, where this machine can make one
if [[ "$(id -u)" == 0 ]] && unshare --time true 2>/dev/null; then
    bash -c "top='$here'; build='$work/build'; source '$here/scripts/lib/test-checks.sh';
             run_just_booted cat /proc/uptime" >"$work/out" 2>&1 || fail "time namespace: failed"
    has "time namespace" "on the clocks of a machine up 60 s"
    up="$(tail -n 1 "$work/out" | cut -d. -f1)"
    if [[ -z "$up" || "$up" -lt 60 || "$up" -gt 600 ]]; then
        fail "time namespace: the command's uptime reads ${up:-nothing}"
    fi
else
    echo "(no time namespace on this machine: only the fallbacks checked)"
fi

# a checkout with a build inside it, noted, then a run that adds files
top="$work/src"
build="$top/build/test"
mkdir -p "$top" "$build/orq/bin" "$build/orq/data"
git -C "$top" init -q
printf '/build*/\n/crash-*\n' >"$top/.gitignore"
echo tracked >"$top/tracked"
git -C "$top" add -A && git -C "$top" -c user.name=t -c user.email=t@t commit -qm t
echo mine >"$top/untracked-before"
touch "$build/orq/bin/orq" "$build/orq/data/ORQ.json"
# shellcheck source=../../scripts/lib/test-checks.sh
source "$here/scripts/lib/test-checks.sh"
leftovers_note
leftovers_check >"$work/out" 2>&1 || fail "leftovers: nothing added, yet the check failed"
mkdir -p "$top/docs" "$build/orq/config" "$build/Testing"
touch "$top/docs/left.txt" "$top/crash-1" "$build/orq/config/backup_cfg_installing.dat" \
    "$build/Testing/LastTest.log" "$top/tracked"
if leftovers_check >"$work/out" 2>&1; then
    fail "leftovers: files added, yet the check passed"
fi
has "leftovers" "$top/docs/left.txt" "$build/orq/config" "$build/orq/config/backup_cfg_installing.dat"
lacks "leftovers" "crash-1" "Testing" "untracked-before" "$top/tracked" "$build/orq/bin"

# What a run changes in a checkout counts by content, against the state
# noted before it: each row starts from a checkout whose tree is already
# dirty (a tracked file changed, another deleted) beside an untracked file
# and the build's layout, does what the run would do, and names the one
# line the check must print below its heading (none: it passes).
dirty_checkout() {
    top="$work/dirty-$1"
    build="$top/build/test"
    mkdir -p "$top" "$build/orq/bin" "$build/orq/data"
    git -C "$top" init -q
    printf '/build*/\n' >"$top/.gitignore"
    echo clean >"$top/clean"
    echo dirty >"$top/dirty"
    echo doomed >"$top/doomed"
    git -C "$top" add -A && git -C "$top" -c user.name=t -c user.email=t@t commit -qm t
    echo changed before the run >"$top/dirty"
    rm "$top/doomed"
    echo mine >"$top/untracked-before"
    echo program >"$build/orq/bin/orq"
    echo '{}' >"$build/orq/data/ORQ.json"
    leftovers_note
}
row=0
while IFS='|' read -r name action expected; do
    row=$((row + 1))
    dirty_checkout "$row"
    (cd "$top" && eval "$action")
    expected="$(eval "echo \"$expected\"")"
    if [[ -z "$expected" ]]; then
        leftovers_check >"$work/out" 2>&1 || fail "$name: the check failed"
    elif leftovers_check >"$work/out" 2>&1; then
        fail "$name: the check passed"
    elif [[ "$(sed 1d "$work/out")" != "$expected" ]]; then
        fail "$name: not the one line \"$expected\""
    fi
done <<'ROWS'
nothing done, the dirty tree kept as it was|true|
only touched|touch clean dirty untracked-before "$build/orq/bin/orq"|
a clean tracked file rewritten|echo other >clean|  $top/clean (changed)
a clean tracked file deleted|rm clean|  $top/clean (removed)
a file already changed rewritten|echo again >dirty|  $top/dirty (changed)
a file already changed made clean again|git checkout -q dirty|  $top/dirty (changed)
a deleted file written again|echo doomed >doomed|  $top/doomed (changed)
an untracked file rewritten|echo other >untracked-before|  $top/untracked-before (changed)
a file of the layout replaced|echo other >new && mv new "$build/orq/bin/orq"|  $build/orq/bin/orq (changed)
a file of the layout with another mode|chmod 600 "$build/orq/bin/orq"|  $build/orq/bin/orq (changed)
a file of the layout removed|rm "$build/orq/bin/orq"|  $build/orq/bin/orq (removed)
ROWS

# a source tree that is no checkout: every new file but the build's counts
top="$work/plain"
build="$top/build/test"
mkdir -p "$build/orq/bin" "$top/src"
touch "$top/src/kept.cpp"
leftovers_note
mkdir -p "$build/Testing"
touch "$top/src/left.txt" "$build/Testing/LastTest.log" "$top/build/other.log"
if leftovers_check >"$work/out" 2>&1; then
    fail "leftovers without git: a file added, yet the check passed"
fi
has "leftovers without git" "$top/src/left.txt"
lacks "leftovers without git" "kept.cpp" "Testing" "other.log"
leftovers_note
echo rewritten >"$top/src/kept.cpp"
if leftovers_check >"$work/out" 2>&1; then
    fail "leftovers without git: a file rewritten, yet the check passed"
fi
has "leftovers without git" "$top/src/kept.cpp (changed)"

if [[ "$failures" -ne 0 ]]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "test checks: all cases passed"
