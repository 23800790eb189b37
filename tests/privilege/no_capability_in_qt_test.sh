#!/usr/bin/env bash
# No Qt process holds a capability. In a scratch folder: copies of bootp,
# pxedesk and tftpdesk, and of netbind with mode 0750 root:ovalgate and the
# file capabilities, as the package installs it; a planted style plugin that
# records the CapEff of the process that loads it.
#  - As ovg-member (group ovalgate), each desktop server runs offscreen with
#    QT_PLUGIN_PATH / QT_STYLE_OVERRIDE naming the plugin: the plugin loads,
#    its process has CapEff 0, and the server holds its port (67, 4011 and
#    67, 69), bound by the helper.
#  - As ovg-outsider, the start-up of each (ovg-window-check, whose boxes are
#    recorded) is refused with the text that names the group, both when the
#    system refuses to run the 0750 helper and when a helper anyone may run
#    refuses by itself.
# Everything runs in a network namespace that this script makes, on a veth
# link of its own.
#
# usage: no_capability_in_qt_test.sh BUILD_DIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../boot/lib.sh"

if [ "$(id -u)" != 0 ]; then
    echo "SKIPPED: needs root (users, setcap, a network namespace)"
    exit 77
fi
build=$(cd "${1:?usage: no_capability_in_qt_test.sh BUILD_DIR}" && pwd)
BOOT_PREFIX="ovgpriv$$"
BOOT_ROOT=$(mktemp -d /tmp/ovalgate-priv.XXXXXX)
trap 'end_run' EXIT
chmod 755 "$BOOT_ROOT"
CAPS=cap_net_bind_service,cap_net_raw,cap_net_admin

# The shared test accounts, made when missing and checked.
sh "$here/../support/test_accounts.sh" || fail "the test accounts are not as the tests need them"

ovreg=$(find_binary "$build" ovreg)
bin="$BOOT_ROOT/bin"
mkdir -p "$bin" "$BOOT_ROOT/open" "$BOOT_ROOT/plugins/styles" "$BOOT_ROOT/out"
chmod 1777 "$BOOT_ROOT/out"
for program in bootp pxedesk tftpdesk ovg-window-check; do
    cp "$(find_binary "$build" "$program")" "$bin/" || fail "cannot copy $program"
done
netbind=$(find_binary "$build" netbind)
install -o root -g ovalgate -m 0750 "$netbind" "$bin/netbind"
setcap "$CAPS+ep" "$bin/netbind" || fail "setcap failed"
install -m 0755 "$netbind" "$BOOT_ROOT/open/netbind"
setcap "$CAPS+ep" "$BOOT_ROOT/open/netbind"
plugin=$(find "$build" -name 'libovg_planted_style.so' -not -path '*/CMakeFiles/*' | head -n 1)
[ -n "$plugin" ] || fail "the planted style plugin is not built"
cp "$plugin" "$BOOT_ROOT/plugins/styles/"
say "netbind copy: $(stat -c '%A %U:%G' "$bin/netbind"), $(getcap "$bin/netbind")"

new_namespace box box
ip -n "$box" link add ovgd0 type veth peer name ovgd1 || fail "cannot make a veth pair"
ip -n "$box" addr add 192.0.2.1/24 dev ovgd0
ip -n "$box" link set ovgd0 up
ip -n "$box" link set ovgd1 up

# user_root USER: the machine settings and files of USER's runs, owned by USER.
user_root() {
    local r="$BOOT_ROOT/$1" key
    mkdir -p "$r/runtime" "$r/config" "$r/log"
    printf 'pc1:ha=0200c0000207:ip=192.0.2.7:bf=boot.img:\n' >"$r/bootptab"
    for key in BOOTP PXE; do
        OVALGATE_ROOT="$r" "$ovreg" set "HKLM\\Software\\Varnel\\Ovalgate\\$key" "Data file" sz "$r/bootptab" >/dev/null ||
            fail "cannot write the settings of $1"
    done
    OVALGATE_ROOT="$r" "$ovreg" set 'HKLM\Software\Varnel\Ovalgate\PXE' "Proxy" sz Yes >/dev/null
    # tftpdesk in a scratch root does not start without its TFTP settings.
    mkdir -p "$r/srv" "$r/in"
    for value in "fTransmitFilesSecureMode dword 1" "szTransmitFilesDirectory sz $r/srv/" \
        "fReceiveFilesSecureMode dword 1" "szReceiveFilesDirectory sz $r/in/"; do
        # shellcheck disable=SC2086 # name, type and data
        OVALGATE_ROOT="$r" "$ovreg" set 'HKLM\Software\Varnel\Ovalgate\TFTP' $value >/dev/null ||
            fail "cannot write the TFTP settings of $1"
    done
    chown -R "$1:" "$r"
    chmod 700 "$r/runtime"
}

# as USER ROOT PROGRAM ARGS...: PROGRAM as USER (its groups from the group
# file) inside the namespace, offscreen, with the plugin planted, and nothing
# else of this shell's environment. It ends the (sub)shell it runs in, so
# that a background run's $! is the program's own pid.
as() {
    local user=$1 r=$2
    shift 2
    exec ip netns exec "$box" setpriv --reuid="$user" --regid="$user" --init-groups \
        env -i PATH=/usr/bin:/bin HOME=/nonexistent QT_QPA_PLATFORM=offscreen \
        QT_PLUGIN_PATH="$BOOT_ROOT/plugins" QT_STYLE_OVERRIDE=ovgplanted OVG_PLANTED_OUT="$BOOT_ROOT/out/planted.txt" \
        OVALGATE_ROOT="$r" XDG_RUNTIME_DIR="$r/runtime" XDG_CONFIG_HOME="$r/config" \
        ${NETBIND:+OVALGATE_NETBIND=$NETBIND} "$@"
}

# holder PORT: the program that holds UDP PORT in the namespace.
holder() { ip netns exec "$box" ss -Hlunp "sport = :$1" | grep -o 'users:(("[^"]*"' | head -n 1 | cut -d'"' -f2; }

user_root ovg-member
member="$BOOT_ROOT/ovg-member"
for program in bootp pxedesk tftpdesk; do
    case $program in
        bootp) ports="67" ;;
        pxedesk) ports="4011 67" ;;
        tftpdesk) ports="69" ;;
    esac
    say "$program as ovg-member, with the planted plugin"
    : >"$BOOT_ROOT/out/planted.txt"
    chmod 666 "$BOOT_ROOT/out/planted.txt"
    as ovg-member "$member" "$bin/$program" >"$BOOT_ROOT/$program.out" 2>&1 &
    pid=$!
    for port in $ports; do
        wait_udp "$box" "$port" 20 || fail "$program does not hold port $port: $(cat "$BOOT_ROOT/$program.out")"
        [ "$(holder "$port")" = "$program" ] || fail "port $port is held by '$(holder "$port")', not $program"
    done
    wait_line "$BOOT_ROOT/out/planted.txt" "^$program " 10 || fail "the planted plugin did not load in $program"
    line=$(grep "^$program " "$BOOT_ROOT/out/planted.txt")
    say "  plugin: $line; $(ip netns exec "$box" ss -Hlun | awk '{print $4}' | tr '\n' ' ')"
    [ "$line" = "$program CapEff: 0000000000000000" ] || fail "the plugin ran with capabilities: $line"
    ps -o uid= -p "$pid" | grep -qw "$(id -u ovg-member)" || fail "$program does not run as ovg-member"
    kill -TERM "$pid"
    wait "$pid"
    for port in $ports; do
        ip netns exec "$box" ss -Huln "sport = :$port" | grep -q . && fail "port $port still held after $program ended"
    done
done

user_root ovg-outsider
outsider="$BOOT_ROOT/ovg-outsider"
# check_refused PROGRAM HOW: the window's start-up as ovg-outsider was refused
# with the text naming the group and the command that adds the user.
check_refused() {
    local out="$BOOT_ROOT/$1-$2.out"
    (as ovg-outsider "$outsider" timeout 60 "$bin/ovg-window-check" "$1") >"$out" 2>&1 ||
        fail "ovg-window-check $1 failed: $(cat "$out")"
    sed "s/^/  [$1, $2] /" "$out"
    grep -q '^started 0$' "$out" || fail "$1 served for ovg-outsider ($2)"
    grep -q '^box: adduser ovg-outsider ovalgate$' "$out" || fail "$1 did not say how to join the group ($2)"
    grep -q 'members of the group ovalgate' "$out" || fail "$1 did not say who may serve ($2)"
    ip netns exec "$box" ss -Huln | grep -q . && fail "a port is held after the refusal of $1 ($2)"
    return 0
}
for program in bootp pxedesk tftpdesk; do
    say "$program as ovg-outsider: the system refuses to run netbind (0750 root:ovalgate)"
    NETBIND='' check_refused "$program" mode
    say "$program as ovg-outsider: a netbind anyone may run refuses by itself"
    NETBIND="$BOOT_ROOT/open/netbind" check_refused "$program" helper
    grep -q "netbind: refused: ovg-outsider is neither root nor a member of the group ovalgate (an administrator adds the user with: adduser ovg-outsider ovalgate;" \
        "$BOOT_ROOT/$program-helper.out" || fail "netbind did not say why it refused, naming the user"
done
# The helper's refusal is the one box: no second one about the window socket.
for run in mode helper; do
    grep -q 'An error has occurred when binding' "$BOOT_ROOT/tftpdesk-$run.out" &&
        fail "tftpdesk showed a binding box beside the helper's refusal ($run)"
done
say "PASSED: no desktop server held a capability; the helper bound their ports for a member and refused an outsider"
