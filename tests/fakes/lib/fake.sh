# Shared body of the fake host commands. A fake is a small sh script:
#
#   #!/bin/sh
#   . "$(dirname "$0")/lib/fake.sh"
#   fake_main NAME "$@"
#
# fake_main logs the argument vector to the file named by FAKE_LOG (one
# record per call: the name and each argument separated by \037, the record
# closed by \036 and a line feed, so arguments may hold blanks and line feeds),
# then answers from the environment, where VAR is NAME in upper case with
# "-" and "." turned into "_":
#   FAKE_<VAR>_STDOUT       text printed on standard output (no line feed added)
#   FAKE_<VAR>_STDOUT_FILE  file whose content is printed on standard output
#   FAKE_<VAR>_STDERR       text printed on standard error
#   FAKE_<VAR>_SLEEP        seconds to sleep before answering
#   FAKE_<VAR>_EXIT         exit status (0 when unset)
#   FAKE_<VAR>_SIGNAL       signal the fake sends itself instead of exiting
#
# With FAKE_TIME_LOG set, every fake also appends one line "NAME START END"
# to that file when it exits: its file name and the wall clock in
# nanoseconds since the epoch when it began and when it ended. A benchmark
# takes the host commands' time out of the program's with it; what the
# fakes answer does not change.

fake_log() {
    [ -n "${FAKE_LOG:-}" ] || return 0
    # one write per record: fakes started side by side append to one log
    fake_record=$1
    shift
    for fake_arg in "$@"; do
        fake_record="$fake_record$(printf '\037')$fake_arg"
    done
    printf '%s\036\n' "$fake_record" >>"$FAKE_LOG"
}

fake_var() {
    printf '%s' "$1" | tr 'abcdefghijklmnopqrstuvwxyz.-' 'ABCDEFGHIJKLMNOPQRSTUVWXYZ__'
}

# fake_env NAME SUFFIX: the value of FAKE_<VAR>_<SUFFIX>, empty when unset
fake_env() {
    eval "printf '%s' \"\${FAKE_$(fake_var "$1")_$2:-}\""
}

# fake_scripted NAME: true when the test set any of FAKE_<VAR>_* above (also
# to an empty value); fakes that model their command answer that instead
fake_scripted() {
    for fake_suffix in STDOUT STDOUT_FILE STDERR SLEEP EXIT SIGNAL; do
        eval "fake_set=\${FAKE_$(fake_var "$1")_${fake_suffix}+set}"
        [ -z "$fake_set" ] || return 0
    done
    return 1
}

fake_answer() {
    fake_name=$1
    fake_sleep=$(fake_env "$fake_name" SLEEP)
    [ -z "$fake_sleep" ] || sleep "$fake_sleep"
    fake_file=$(fake_env "$fake_name" STDOUT_FILE)
    if [ -n "$fake_file" ]; then
        cat "$fake_file"
    else
        fake_env "$fake_name" STDOUT
    fi
    fake_err=$(fake_env "$fake_name" STDERR)
    [ -z "$fake_err" ] || printf '%s' "$fake_err" >&2
    fake_signal=$(fake_env "$fake_name" SIGNAL)
    [ -z "$fake_signal" ] || kill -s "$fake_signal" $$
    fake_exit=$(fake_env "$fake_name" EXIT)
    exit "${fake_exit:-0}"
}

fake_main() {
    fake_log "$@"
    fake_answer "$1"
}

if [ -n "${FAKE_TIME_LOG:-}" ]; then
    fake_started=$(date +%s%N)
    trap 'printf "%s %s %s\n" "${0##*/}" "$fake_started" "$(date +%s%N)" >>"$FAKE_TIME_LOG"' EXIT
fi
