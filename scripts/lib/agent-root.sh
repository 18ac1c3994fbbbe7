# Shared by scripts/run-agent and bench/program-bench: builds the agent and
# the controller emulator when missing, re-runs the caller inside a private
# network namespace, and there lays down a throwaway root with the fake host
# commands first on PATH and the emulator serving HTTPS and the channel socket.
# The caller sets top and sources this file.
build="${ORQ_BUILD_DIR:-$top/build/release}"
orq="$build/orq/bin/orq"
emulator="$build/tools/bmx-emulator/bmx-emulator"
demo_user=admin
demo_password=orq-demo

# outside the namespace: builds what is missing, runs "$0 --inside KEEP ARGS..." in a
# namespace of its own and returns its status; KEEP is the run's directory
agent_enter() {
    if [[ ! -x "$orq" || ! -x "$emulator" ]]; then
        "$top/scripts/install-deps"
        cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORQ_SANITIZE=OFF >/dev/null
        # a machine shared by several builds can ask for fewer compile jobs
        cmake --build "$build" -j "${ORQ_BUILD_JOBS:-$(nproc)}" --target orq bmx-emulator
    fi
    keep="$(mktemp -d "${TMPDIR:-/tmp}/orq-run.XXXXXX")"
    # only the namespace's own loopback: the controller's built-in address
    # can never be reached; without root, inside a user namespace of our own
    local namespace=(unshare --net)
    [[ "$(id -u)" == 0 ]] || namespace+=(--map-root-user)
    "${namespace[@]}" "$0" --inside "$keep" "$@"
}

# inside the namespace: the root, the emulator and the agent's environment;
# sets root, program and port, and stops what it started on exit
agent_start() {
    keep="$1"
    root="$keep/root"
    ip link set lo up
    emulator_pid=""
    service_pid=""
    trap agent_cleanup EXIT
    trap 'agent_cleanup; exit 130' INT TERM
    # what the installer lays down
    mkdir -p "$root"/opt/orq/{tmp,vital,staging,bin,data} "$root/tmp" "$root/var/run/vmware"
    : >"$root/opt/orq/vital/AppToken.dat" # the installer's empty token store
    cp "$orq" "$root/opt/orq/bin/orq"
    cp "$build/orq/data/"* "$root/opt/orq/data/"
    program="$root/opt/orq/bin/orq"
    export ORQ_ROOT="$root" PATH="$top/tests/fakes:$PATH" FAKE_LSPCI_CONTROLLER=1
    export FAKE_ESXCLI_PCI_CONTROLLER=newest FAKE_LOG="$root/fake-calls.log"
    export FAKE_ESXCLI_SYSTEM_MAINTENANCEMODE_GET_STDOUT=$'Enabled\n'
    export FAKE_ESXCLI_NETWORK_FIREWALL_GET_STDOUT=$'   Enabled: false\n   Loaded: true\n'
    unset TALVAR MINISOTALVAR
    # the program's and the emulator's waits on one virtual clock, as in the
    # end-to-end tests, so the run takes seconds, not the minutes it would wait
    export ORQ_SHARED_CLOCK="$keep/clock"
    # the controller: the agent registered as provider of its namespaces (as
    # the installer leaves it), an administrator, the HTTPS face's CA in the
    # host's trust store
    cat >"$keep/scenario.json" <<SCENARIO
{"controller": {"generation": 7},
 "sessions": {"limit": ${agent_session_limit:-8}},
 "channel": {"devices": 2},
 "https": {"caFile": "/etc/bmx-ca.pem"},
 "accounts": [{"user": "$demo_user", "password": "$demo_password"}],
 "redfish": {"resources": {
   "/redfish/v1/Providers/1": {"Resources": [{"href": "/redfish/v1/systems/1/kxorq/"},
                                              {"href": "/redfish/v1/systems/1/kxserversettings/"}]},
   "/redfish/v1/systems/1/kxorq": {"@odata.type": "#ORQ.v6_2_1.ORQ",
     "Mode": "ondemand", "PollingIntervalInMinutes": 60, "OperationRequestor": "OS Administrator",
     "ServiceState": "Disabled", "SelfUpdateStatus": "None", "IsSelfUpdate": false,
     "StagingDirectory": "$root/opt/orq/staging"}}}}
SCENARIO
    coproc EMULATOR { exec "$emulator" --root "$root" --scenario "$keep/scenario.json" --journal "$keep/journal.jsonl"; }
    emulator_pid=$EMULATOR_PID
    port=""
    local word value
    while read -r word value <&"${EMULATOR[0]}"; do
        [[ "$word" == https ]] && port="$value"
        [[ "$word" == ready ]] && break
    done
    [[ -n "$port" ]] || { echo "the emulator did not start" >&2; exit 1; }
    export KDX_VNIC_SERVICE_IP=127.0.0.1 KDX_VNIC_SERVICE_PORT="$port"
}

agent_cleanup() {
    trap - EXIT INT TERM
    if [[ -n "${service_pid:-}" ]]; then
        kill -TERM "$service_pid" 2>/dev/null
        wait "$service_pid" 2>/dev/null
    fi
    if [[ -n "${emulator_pid:-}" ]]; then
        kill -TERM "$emulator_pid" 2>/dev/null
        wait "$emulator_pid" 2>/dev/null
    fi
    return 0
}
