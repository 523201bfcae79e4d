# The lists of scripts/lib/versions.ini for bash, and how to find each
# interpreter. Sourced by the scripts that take interpreters from it
# (scripts/test-all, clang-suite, reliability, example, aarch64-suite,
# scripts/lib/sid-suite and bench/run); scripts/lib/versions.py is the same for
# Python.
#
# shellcheck shell=bash
versions_ini=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/versions.ini

# ini_get SECTION KEY: the value of KEY in [SECTION] of versions.ini. A key
# that is not there fails, naming both: under set -e the script ends there
# rather than run with an empty list.
ini_get() {
    awk -v section="$1" -v key="$2" '
        /^[ \t]*(#|;|$)/ { next }
        /^[ \t]*\[/ {
            name = $0
            gsub(/^[ \t]*\[[ \t]*|[ \t]*\][ \t]*$/, "", name)
            inside = (name == section)
            next
        }
        inside && index($0, "=") {
            k = substr($0, 1, index($0, "=") - 1)
            v = substr($0, index($0, "=") + 1)
            gsub(/^[ \t]+|[ \t]+$/, "", k)
            gsub(/^[ \t]+|[ \t]+$/, "", v)
            if (k == key) { print v; found = 1; exit }
        }
        END { exit !found }' "$versions_ini" ||
        { echo "$versions_ini: no $2 in [$1]" >&2; return 1; }
}

# The machine's own interpreters (pyenv's, or pythonX.Y on the PATH).
versions=$(ini_get pyenv versions)
# Debian's newest ones, in the sid root of scripts/sid-root.
root_versions=$(ini_get sid-root versions)
# The builds that the root's version $1 takes.
root_builds() { ini_get sid-root "builds-$1"; }
# Those of the root that the machine does not have: only the root can run
# them.
root_only_versions=$(for v in $root_versions; do
    case " $versions " in *" $v "*) ;; *) printf '%s ' "$v" ;; esac
done)
root_only_versions=${root_only_versions% }

# first_last LIST: "A-B" for a list that starts with A and ends with B, for
# labels.
first_last() {
    local first=${1%% *} last=${1##* }
    if [ "$first" = "$last" ]; then echo "$first"; else echo "$first-$last"; fi
}

# The interpreter for version $1: pyenv's when pyenv has it, else pythonX.Y
# on the PATH; nothing when neither exists.
find_python() {
    local v=$1 prefix
    if command -v pyenv >/dev/null 2>&1; then
        # pyenv fails for a version it lacks: the PATH is tried then. Its
        # first line only (not through head, whose early exit would fail
        # the pipeline).
        prefix=$(pyenv prefix "$v" 2>/dev/null) || prefix=""
        prefix=${prefix%%$'\n'*}
        if [ -n "$prefix" ] && [ -x "$prefix/bin/python$v" ]; then
            echo "$prefix/bin/python$v"
            return 0
        fi
    fi
    command -v "python$v" 2>/dev/null || true
}

# newest_python: the interpreter of the newest version of $versions this
# machine has; nothing when it has none.
newest_python() {
    local v p found=""
    for v in $versions; do
        p=$(find_python "$v")
        if [ -n "$p" ]; then found=$p; fi
    done
    echo "$found"
}
