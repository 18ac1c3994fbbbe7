# The stand-in for the agent's service that the fake esxcli starts (run by
# sh, detached from every terminal and pipe). Usage: daemon.sh PIDFILE DELAY
#
# It waits DELAY seconds, then writes its own pid into PIDFILE and lives
# until the file no longer names it (the fake's stop removes it), the test's
# root is gone, or FAKE_ESXCLI_DAEMON_LIFETIME seconds (default 120) have
# passed, so no test can leave it behind for long.
pid_file=$1
delay=$2
root=${ORQ_ROOT:-/}
slices=$(( ${FAKE_ESXCLI_DAEMON_LIFETIME:-120} * 10 ))

[ "$delay" = 0 ] || sleep "$delay"
[ -d "$root" ] || exit 0
mkdir -p "$(dirname "$pid_file")"
printf '%s' $$ >"$pid_file.$$"
mv -f "$pid_file.$$" "$pid_file"
while [ "$slices" -gt 0 ] && [ -d "$root" ] && [ "$(cat "$pid_file" 2>/dev/null)" = $$ ]; do
    sleep 0.1
    slices=$((slices - 1))
done
