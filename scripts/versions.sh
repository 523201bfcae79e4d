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
