# How many suites run at once. scripts/test-all and scripts/reliability start
# some thirty suites, each mostly one process at a time; side by side on a
# machine of few cores they cost far more CPU than alone (cache and memory
# shared thirty ways), and the run ends later. A suite takes a slot for its
# whole length; there are as many slots as the cores this process may use
# (nproc honours taskset and the affinity mask), or $FIBRE_SUITES_AT_ONCE.
# The stages that run one long chain (the sid root's setup, the Windows
# builds, the aarch64 suite) take no slot and start first.
#
# A slot is a lock on a file under $slot_dir, taken with flock: it is given
# back when the process and its children end, however they end. The folder
# is inside the checkout, which the sid root binds at its own path, so a
# suite in the root and one outside share the same slots.
#
# shellcheck shell=bash
slot_count=${FIBRE_SUITES_AT_ONCE:-$(nproc 2>/dev/null || echo 2)}
slot_dir=""

# slots_init DIR: the folder of the slots' lock files.
slots_init() {
    slot_dir=$1
    mkdir -p "$slot_dir"
}

# with_slot CMD...: CMD once a slot is free, holding it until CMD ends.
with_slot() {
    local i fd status
    [ -n "$slot_dir" ] || { "$@"; return; }
    while :; do
        for ((i = 0; i < slot_count; i++)); do
            exec {fd}>"$slot_dir/$i"
            if flock -n "$fd"; then
                # Not "$@" || ...: that would turn off set -e inside CMD.
                # Under the caller's set -e a failure ends the process,
                # and the lock with it.
                "$@"
                status=$?
                exec {fd}>&-
                return $status
            fi
            exec {fd}>&-
        done
        sleep 1
    done
}
