# Sourced by end-to-end tests: `require TOOL...` returns when every tool is
# on PATH. Otherwise the test is skipped (exit 77), except under CI, where a
# skip would hide a missing install step and pass a run that tested nothing:
# there it fails.
require() {
    local missing=() tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ -n "${CI:-}" ]; then
        echo "FAIL: not installed: ${missing[*]}"
        exit 1
    fi
    echo "skipped: not installed: ${missing[*]}"
    exit 77
}
