# Shared by scripts/test and its test (tests/scripts/TestChecksTest.sh): the
# fuzz build of a run in a build directory of its own, the whole-program
# pass on the clocks of a machine just booted, and the check that no test
# run adds, changes or removes a file in the source tree or in the build's
# program layout. The caller sets top and build and sources this file.

# A run in a build directory of its own (ORQ_BUILD_DIR) builds and runs the
# fuzz targets in it too, their findings with them, so two runs at once
# share no build; without one they go where scripts/fuzz puts them, and a
# fuzz build named (ORQ_FUZZ_BUILD_DIR) stays as named.
own_fuzz_build() {
    if [[ -n "${ORQ_BUILD_DIR:-}" && -z "${ORQ_FUZZ_BUILD_DIR:-}" ]]; then
        ORQ_FUZZ_BUILD_DIR="$(realpath -m "$build")/fuzz"
        export ORQ_FUZZ_BUILD_DIR
    fi
}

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

# One line for an entry: its path, a tab, and what it is: a file's mode and
# the digest of its content, a directory's mode, a link's target, or that
# it is gone; after a tab, "tracked" for a file git tracks.
entry_state() {
    local path="$1" tracked="${2:-}"
    if [[ -L "$path" ]]; then
        printf '%s\tlink to %s' "$path" "$(readlink "$path")"
    elif [[ -d "$path" ]]; then
        printf '%s\tdirectory %s' "$path" "$(stat -c %a "$path")"
    elif [[ -e "$path" ]]; then
        printf '%s\tfile %s %s' "$path" "$(stat -c %a "$path")" \
            "$(sha256sum <"$path" | cut -d' ' -f1)"
    else
        printf '%s\tremoved' "$path"
    fi
    printf '\t%s\n' "$tracked"
}

# The entries a test run may neither add, change nor remove, one a line
# (entry_state), sorted: the source tree's files that git neither tracks nor
# ignores (every file but the build directories where the tree is no
# checkout), its tracked files that differ from git's index (changed or
# deleted), and everything in the build's program layout. A tree already
# dirty holds its changes before the run as after it.
leftover_listing() {
    local inside name
    inside="$(cd "$build" 2>/dev/null && pwd || echo "$build")"
    {
        if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
            git -C "$top" ls-files -z --others --exclude-standard |
                while IFS= read -r -d '' name; do
                    if [[ "$inside" != "$top"/* || "$name" != "${inside#"$top"/}"/* ]]; then
                        entry_state "$top/$name"
                    fi
                done
            git -C "$top" diff --no-ext-diff --relative --name-only -z |
                while IFS= read -r -d '' name; do entry_state "$top/$name" tracked; done
        else
            find "$top" \( -path "$inside" -o -path "$top/build*" -o -path "$top/.git" \) -prune \
                -o -type f -print0 | while IFS= read -r -d '' name; do entry_state "$name"; done
        fi
        if [[ -d "$build/orq" ]]; then
            find "$build/orq" -mindepth 1 -print0 |
                while IFS= read -r -d '' name; do entry_state "$name"; done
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
# false, naming each one, when a test run added, changed or removed an entry
# since leftovers_note
leftovers_check() {
    [[ "$leftovers_noted" == true ]] || return 0
    local changes path what
    changes="$(
        awk -F '\t' '
            FILENAME == ARGV[1] { before[$0] = 1; had[$1] = $2; next }
            { has[$1] = $2; if (!($0 in before)) moved[$1] = $3 }
            END {
                for (path in moved) {
                    if (has[path] == "removed") print path "\tremoved"
                    else if (moved[path] == "tracked" || path in had) print path "\tchanged"
                    else print path "\tadded"
                }
                # a dirty file made clean again shows no more: changed too
                for (path in had) if (!(path in has)) print path "\tgone"
            }' <(printf '%s\n' "$leftovers_before" | sed '/^$/d') \
            <(leftover_listing | sed '/^$/d') | LC_ALL=C sort |
            while IFS=$'\t' read -r path what; do
                if [[ "$what" == gone ]]; then
                    what=removed
                    [[ -e "$path" || -L "$path" ]] && what=changed
                fi
                printf '  %s (%s)\n' "$path" "$what"
            done
    )"
    [[ -z "$changes" ]] && return 0
    echo "the test run added, changed or removed files where no test may write (a test writes only under its own root):"
    printf '%s\n' "$changes"
    return 1
}
