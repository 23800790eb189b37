#!/bin/sh
# run_isolated.sh PROGRAM [ARGS...]: runs one test away from the session of
# whoever runs it. Every test program and script that CTest starts comes
# through here (ovalgate_add_test, ovalgate_add_script_test).
#
# The test gets a runtime folder (XDG_RUNTIME_DIR, 0700: Qt's single-instance
# sockets live there), a temporary folder (TMPDIR, 1777 like /tmp, since some
# tests hand files to other users) and a home of its own, all removed when it
# ends; and none of the variables through which a program would find the
# user's display, desktop session, settings, machine root or service
# manager, nor who ran it through sudo (the root refusals name that user).
# A test that needs one of them sets it itself.
set -u

base=$(mktemp -d "/tmp/ovalgate-test.XXXXXX") || exit 1
cleanup() { rm -rf --one-file-system "$base"; }
trap 'cleanup; exit 143' TERM
trap 'cleanup; exit 130' INT
# Others must get through to the temporary folder, as through /tmp.
chmod 0755 "$base" &&
    mkdir -m 0700 "$base/run" "$base/home" &&
    mkdir -m 1777 "$base/tmp" || {
    cleanup
    exit 1
}

export XDG_RUNTIME_DIR="$base/run" TMPDIR="$base/tmp" HOME="$base/home"
unset DISPLAY WAYLAND_DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS XDG_SESSION_TYPE \
    QT_QPA_PLATFORM QT_QPA_PLATFORMTHEME \
    XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME \
    OVALGATE_ROOT OVALGATE_EVENTLOG OVALGATE_NETBIND OVALGATE_LIST_DUMP \
    OVALGATE_SERVICE OVALGATE_SERVICE_ARGC OVALGATE_SERVICE_LISTEN_FD \
    SUDO_USER

"$@"
rc=$?
cleanup
exit "$rc"
