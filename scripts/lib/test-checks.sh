# Shared by scripts/test and its test (tests/scripts/TestChecksTest.sh): the
# whole-program pass on the clocks of a machine just booted, and the check
# that no test run leaves a file in the source tree or in the build's program
# layout. The caller sets top and build and sources this file.

# how long the machine seems to be up in the whole pass: a test that leaned on
# a long uptime (a clock reading taken as an offset) fails on every run, not
# only on a CI machine or VM in its first minutes
just_booted_seconds=60

# Runs the command with the monotonic and boot clocks of a machine up
# just_booted_seconds, in a time namespace (it moves only the processes
# started in it, so it wraps the command), and says so; where none can be
# made (not root, a kernel without time namespaces, a confined container) it
# says why and runs the command as it is.
run_just_booted() {
    local up offset why
    up="$(cut -d. -f1 /proc/uptime)"
    offset=$((just_booted_seconds - up))
    if [[ "$(id -u)" != 0 ]]; then
        why="not root"
    elif ! why="$(unshare --time --monotonic="$offset" --boottime="$offset" true 2>&1)"; then
        why="${why:-unshare --time failed}"
    else
        echo "on the clocks of a machine up ${just_booted_seconds} s (a time namespace; the host is up ${up} s)"
        unshare --time --monotonic="$offset" --boottime="$offset" "$@"
        return
    fi
    echo "on the host's clocks (up ${up} s): no time namespace here (${why})"
    "$@"
}

# The entries a test run may not add, one a line, sorted: the source tree's
# files that git neither tracks nor ignores (every file but the build
# directories where the tree is no checkout) and everything in the build's
# program layout.
leftover_listing() {
    local inside
    inside="$(cd "$build" 2>/dev/null && pwd || echo "$build")"
    {
        if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
            git -C "$top" ls-files --others --exclude-standard |
                { if [[ "$inside" != "$top"/* ]]; then cat; else grep -v "^${inside#"$top"/}/" || true; fi; } |
                sed "s|^|$top/|"
        else
            find "$top" \( -path "$inside" -o -path "$top/build*" -o -path "$top/.git" \) -prune \
                -o -type f -print
        fi
        if [[ -d "$build/orq" ]]; then
            find "$build/orq" -mindepth 1
        fi
    } | LC_ALL=C sort
}

leftovers_noted=false
leftovers_before=""
# what is there before the tests run
leftovers_note() {
    leftovers_before="$(leftover_listing)"
    leftovers_noted=true
}
# false, naming each one, when a test run added an entry since leftovers_note
leftovers_check() {
    [[ "$leftovers_noted" == true ]] || return 0
    local added
    added="$(LC_ALL=C comm -13 <(printf '%s\n' "$leftovers_before") <(leftover_listing) | sed '/^$/d')"
    [[ -z "$added" ]] && return 0
    echo "the test run left files where no test may write (a test writes only under its own root):"
    sed 's/^/  /' <<<"$added"
    return 1
}
