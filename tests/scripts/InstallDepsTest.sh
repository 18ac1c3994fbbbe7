#!/usr/bin/env bash
# scripts/install-deps on a PATH of this machine's programs with some taken
# away and dpkg, apt-get and sudo stood in for: silent when everything is
# there, installs a missing package, and fails naming each missing program
# and its package.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

# a bin directory of every program on PATH (the first of each name) but the
# ones named, then the stand-ins: dpkg-query lists every package installed
# except those in $work/uninstalled, apt-get logs its arguments, locale has
# the program's locale (the host's locale files are never touched)
host_path() {
    rm -rf "$work/bin"
    mkdir -p "$work/bin"
    local dir program
    IFS=: read -ra dirs <<<"$PATH"
    for dir in "${dirs[@]}"; do
        for program in "$dir"/*; do
            [[ -x "$program" && ! -d "$program" ]] || continue
            [[ -e "$work/bin/${program##*/}" ]] || ln -s "$program" "$work/bin/${program##*/}"
        done
    done
    for program in "$@" dpkg-query apt-get sudo locale; do
        rm -f "$work/bin/$program"
    done
    # dpkg-query -W -f=FORMAT PACKAGE...: the fields filled as dpkg would
    cat >"$work/bin/dpkg-query" <<'EOF'
#!/bin/sh
format="${2#-f=}"
shift 2
for p in "$@"; do
    grep -qx "$p" "$WORK/uninstalled" 2>/dev/null && continue
    printf "$(printf '%s' "$format" | sed -e "s/\${Status}/install ok installed/g" \
        -e "s/\${db:Status-Abbrev}/ii /g" -e "s/\${Package}/$p/g")"
done
EOF
    printf '#!/bin/sh\necho "$@" >>"$WORK/apt-get.log"\n' >"$work/bin/apt-get"
    printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
    printf '#!/bin/sh\necho en_US.utf8\n' >"$work/bin/locale"
    chmod +x "$work/bin/dpkg-query" "$work/bin/apt-get" "$work/bin/sudo" "$work/bin/locale"
}

expect() {  # name want-exit pattern...: runs install-deps on $work/bin
    local name="$1" want="$2"
    shift 2
    local got=0
    WORK="$work" PATH="$work/bin" bash "$top/scripts/install-deps" >"$work/out" 2>&1 || got=$?
    if [ "$got" -ne "$want" ]; then
        echo "FAIL $name: exit $got, wanted $want"; cat "$work/out"; failures=$((failures + 1))
        return
    fi
    for pattern in "$@"; do
        if ! grep -qF -- "$pattern" "$work/out" "$work/apt-get.log" 2>/dev/null; then
            echo "FAIL $name: no \"$pattern\" in:"; cat "$work/out"; failures=$((failures + 1))
        fi
    done
}

host_path
: >"$work/uninstalled"
expect "everything there" 0
if [ -s "$work/out" ] || [ -e "$work/apt-get.log" ]; then
    echo "FAIL everything there: not silent:"; cat "$work/out" "$work/apt-get.log" 2>/dev/null
    failures=$((failures + 1))
fi

# a fresh Debian system lacks gnupg: it is installed
echo gnupg >"$work/uninstalled"
expect "gnupg not installed" 0 "installing gnupg" "install -y -qq --no-install-recommends gnupg"

# a program gone although its package counts as installed
rm -f "$work/apt-get.log"
: >"$work/uninstalled"
host_path gpg rpm
expect "gpg and rpm missing" 1 "gpg (package gnupg)" "rpm (package rpm)"
if grep -qE '^  (tar|ps|mount) ' "$work/out"; then
    echo "FAIL gpg and rpm missing: names a program that is there:"; cat "$work/out"
    failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "all install-deps cases pass"
exit "$failures"
