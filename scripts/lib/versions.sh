# The CPython versions the module is tested on, and how to find each one.
# Sourced by scripts/test-all, scripts/clang-suite, scripts/reliability,
# scripts/example and bench/run, so a new interpreter, or a new place to find
# one, is named here once.
#
# shellcheck shell=bash
versions="3.7 3.8 3.9 3.10 3.11 3.12 3.13"

# The interpreter for version $1: pyenv's when pyenv has it, else pythonX.Y
# on the PATH; nothing when neither exists.
find_python() {
    local v=$1 prefix
    if command -v pyenv >/dev/null 2>&1; then
        prefix=$(pyenv prefix "$v" 2>/dev/null | head -n 1)
        if [ -n "$prefix" ] && [ -x "$prefix/bin/python$v" ]; then
            echo "$prefix/bin/python$v"
            return
        fi
    fi
    command -v "python$v" 2>/dev/null || true
}

# A copy of the project's own files (what git tracks, and the untracked
# files it does not ignore) in a new folder under $TMPDIR, whose path it
# prints; the caller removes it. Builds that run beside other jobs install
# from such a copy: scikit-build-core 0.10, the newest that admits 3.7, walks
# its whole source folder for .gitignore files, and fails when another job
# removes a file in .venv/ or build/ under its walk.
project_snapshot() {
    local from=${1:-.} dest
    dest=$(mktemp -d "${TMPDIR:-/tmp}/fibre-source.XXXXXX") || return 1
    if git -C "$from" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        # A tracked file deleted in the work tree is left out, as a build
        # of the work tree would not see it.
        (cd "$from" && git ls-files -z --cached --others --exclude-standard |
            tar --null --ignore-failed-read -T - -cf - 2>/dev/null) | tar -xf - -C "$dest"
    else
        tar -C "$from" --exclude=./.venv --exclude=./build --exclude=./dist -cf - . |
            tar -xf - -C "$dest"
    fi || { rm -rf "$dest"; return 1; }
    echo "$dest"
}

# Debian's newest CPython 3.13, 3.14 and 3.15, from the sid root that
# scripts/sid-root makes (build/sid-root); scripts/test-all runs the suite on
# each of them there, and scripts/reliability its checks.
root_versions="3.13 3.14 3.15"
# The builds each of them takes, the one place to change it: all three
# have both (from 3.14, which removed the dict version tag, the regular
# build reads the module dictionary on every global lookup, as the public
# build does everywhere).
root_builds() {
    case $1 in
        *) echo "regular public" ;;
    esac
}
