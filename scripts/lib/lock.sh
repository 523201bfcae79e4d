# Locks on what two scripts share on disk, or two runs of one script. A lock
# is a flock on a file beside the thing it guards (.venv/test-3.12.lock for
# .venv/test-3.12, build/sid-root.lock for build/sid-root); the kernel gives
# it back when the holder ends, however it ends. The checkout is bound at its
# own path in the sid root, so a script there and one outside take the same
# lock.
#
# Sourced by scripts/test-all, reliability, sid-root, clang-suite, example,
# aarch64-suite, scripts/lib/sid-suite and bench/run.
#
# shellcheck shell=bash

# hold_lock FILE [-s]: an exclusive lock on FILE (-s: a shared one), held
# until this shell ends. The children that keep the descriptor hold it too,
# which is what a lock over a whole run wants; Python's subprocesses close
# it. Says so when it has to wait, so that a run that waits is not taken
# for a hung one.
hold_lock() {
    local file=$1 mode=${2:--x} fd
    mkdir -p "$(dirname "$file")"
    exec {fd}>>"$file"
    if ! flock -n "$mode" "$fd"; then
        echo "waiting for $file: another run holds it" >&2
        flock "$mode" "$fd"
    fi
}
