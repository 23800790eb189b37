#!/bin/sh
# desktop_cli_test.sh PROGRAM...
# Each program is run with no display at all (a window would fail to open)
# and with empty machine and user folders (a settings file would appear).
set -u
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/root" "$scratch/home"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

run() {   # run PROGRAM ARGS... -> $code, $out, $err
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb OVALGATE_ROOT="$scratch/root" HOME="$scratch/home" \
        XDG_CONFIG_HOME="$scratch/home/.config" XDG_RUNTIME_DIR="$scratch/home/run" \
        timeout 20 "$@" >"$scratch/out" 2>"$scratch/err"
    code=$?
    out=$(cat "$scratch/out")
    err=$(cat "$scratch/err")
}

for program in "$@"; do
    name=$(basename "$program")
    run "$program" --help
    [ "$code" = 0 ] || fail "$name --help: exit $code ($err)"
    case "$out" in "Usage: $name "*) ;; *) fail "$name --help: stdout '$out'" ;; esac
    case "$out" in *"--version"*) ;; *) fail "$name --help does not list --version" ;; esac
    [ -z "$err" ] || fail "$name --help: stderr '$err'"

    run "$program" --version
    [ "$code" = 0 ] || fail "$name --version: exit $code"
    case "$out" in "$name "*"(Ovalgate "*")") ;; *) fail "$name --version: stdout '$out'" ;; esac

    run "$program" --no-such-option
    [ "$code" = 2 ] || fail "$name --no-such-option: exit $code"
    [ -z "$out" ] || fail "$name --no-such-option: stdout '$out'"
    case "$err" in "$name: unknown option '--no-such-option'"*) ;; *) fail "$name --no-such-option: stderr '$err'" ;; esac

    if [ "$name" = tabwright ]; then
        run "$program" --mode=dhcp /0000E8123456
        [ "$code" = 2 ] || fail "$name --mode=dhcp: exit $code"
        case "$err" in "tabwright: the mode is 'bootp' or 'pxe', not 'dhcp'"*) ;; *) fail "$name --mode=dhcp: stderr '$err'" ;; esac
        run "$program" --help
        case "$out" in *"--mode MODE"*) ;; *) fail "$name --help does not list --mode" ;; esac
    fi

    left=$(find "$scratch/root" "$scratch/home" -mindepth 1 | head -3)
    [ -z "$left" ] || fail "$name left files behind: $left"
done
[ "$failures" = 0 ] && echo "all $# programs answered" || exit 1
