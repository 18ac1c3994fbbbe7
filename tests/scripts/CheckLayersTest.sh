#!/usr/bin/env bash
# The layer check passes on the tree and fails, naming file, line and both
# folders, on copies of it with one wrong-way include planted.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

copy_tree() {
    rm -rf "$work/tree"
    mkdir -p "$work/tree"
    cp -r "$top/cmake" "$top/scripts" "$work/tree/"
    for root in common lib service; do
        cp -r "$top/$root" "$work/tree/"
    done
}

plant() {  # file line: appends an include line to a copy of the tree
    copy_tree
    printf '%s\n' "$2" >> "$work/tree/$1"
}

expect() {  # name want-exit pattern...
    local name="$1" want="$2"
    shift 2
    local got=0
    "$work/tree/scripts/check-layers" "$work/tree" > "$work/out" 2>&1 || got=$?
    if [ "$got" -ne "$want" ]; then
        echo "FAIL $name: exit $got, wanted $want"; cat "$work/out"; failures=$((failures + 1))
        return
    fi
    for pattern in "$@"; do
        if ! grep -qF -- "$pattern" "$work/out"; then
            echo "FAIL $name: no \"$pattern\" in:"; cat "$work/out"; failures=$((failures + 1))
        fi
    done
}

copy_tree
expect "the real tree" 0

file=common/src/platform/CClock.h
plant "$file" '#include "kintent/CKIntent.h"'
line=$(wc -l < "$work/tree/$file")
expect "platform includes the record framework" 1 \
    "common/src/platform/CClock.h:$line:" "common/src/platform" "common/src/kintent" "a later layer"

plant lib/channel/core/TextBuffer.h '#include "records/CORQData.h"'
expect "the channel includes the service" 1 \
    "lib/channel/core/TextBuffer.h:" "lib/channel/core" "service/src/records" "a library above its own"

plant service/src/records/CORQData.h '#include "command/CCommand.h"'
expect "records include the command model" 1 \
    "service/src/records/CORQData.h:" "service/src/records" "service/src/command"

plant common/src/kintent/CKIntent.cpp '#include "CKIntentKind.h"'
expect "an include from the file's own folder" 1 \
    "common/src/kintent/CKIntent.cpp:" "write it from the library root"

copy_tree
mkdir -p "$work/tree/service/src/misc"
echo '#include "kintent/CKIntent.h"' > "$work/tree/service/src/misc/CThing.h"
expect "a folder missing from the table" 1 "folder 'misc' of service/src"

plant service/src/executor/CCommandExecutor.h '#include "command/CCommand.h"'
expect "an include of an earlier layer" 0

[ "$failures" -eq 0 ] && echo "all layer cases pass"
exit "$failures"
