# The mount table the unscripted mount and umount fakes share: the file
# FAKE_MOUNT_TABLE (default "$ORQ_ROOT/var/lib/fake-mount/table"), one line
# per mount as mount lists it: "<device> on <dir> type <type> (<options>)".

# mount_table: prints the table's path, creating it; fails without a root
mount_table() {
    mt_table=${FAKE_MOUNT_TABLE:-}
    if [ -z "$mt_table" ]; then
        if [ -z "${ORQ_ROOT:-}" ]; then
            echo "error: no fake mount table (FAKE_MOUNT_TABLE or ORQ_ROOT)" >&2
            return 1
        fi
        mt_table=$ORQ_ROOT/var/lib/fake-mount/table
    fi
    mkdir -p "$(dirname "$mt_table")" && touch "$mt_table" || return 1
    printf '%s' "$mt_table"
}

# mount_table_has TABLE DIR: true when something is mounted at DIR
mount_table_has() {
    while IFS= read -r mt_line; do
        case $mt_line in
        *" on $2 type "*) return 0 ;;
        esac
    done <"$1"
    return 1
}

# mount_table_remove TABLE DIR: drops the mount at DIR
mount_table_remove() {
    while IFS= read -r mt_line; do
        case $mt_line in
        *" on $2 type "*) ;;
        *) printf '%s\n' "$mt_line" ;;
        esac
    done <"$1" >"$1.new" && mv "$1.new" "$1"
}
