# Shared pieces of the whole-boot scripts: namespaces, the suite's settings
# and services inside a folder of their own. Sourced, not run.
#
# Addresses come from 192.0.2.0/24 (TEST-NET-1) inside namespaces that these
# scripts make; nothing touches the host's own interfaces.

BOOT_SERVER_IP=192.0.2.1
BOOT_DHCP_IP=192.0.2.10
BOOT_PREFIX=""
BOOT_NAMESPACES=()

. "$(dirname "${BASH_SOURCE[0]}")/../lib/udp_wait.sh"

say() { printf '[%s] %s\n' "$(date +%H:%M:%S)" "$*"; }
fail() { printf '[%s] FAILED: %s\n' "$(date +%H:%M:%S)" "$*"; exit 1; }

# find_binary BUILD NAME: the built executable NAME under BUILD.
find_binary() {
    local found
    found=$(find "$1" -type f -name "$2" -perm -u+x -not -path '*/CMakeFiles/*' 2>/dev/null | head -n 1)
    [ -n "$found" ] || fail "$2 is not built under $1"
    printf '%s\n' "$found"
}

# new_namespace VAR NAME: makes the namespace PREFIX-NAME with loopback up and
# stores its name in VAR (not printed: the list of namespaces to remove must
# be kept by this shell, not by a subshell).
new_namespace() {
    local ns="$BOOT_PREFIX-$2"
    ip netns add "$ns" || fail "cannot make namespace $ns"
    BOOT_NAMESPACES+=("$ns")
    ip -n "$ns" link set lo up
    printf -v "$1" '%s' "$ns"
}

# remove_namespaces: ends every process inside our namespaces, then removes them.
remove_namespaces() {
    local ns pids
    for ns in "${BOOT_NAMESPACES[@]}"; do
        pids=$(ip netns pids "$ns" 2>/dev/null || true)
        [ -n "$pids" ] && kill $pids 2>/dev/null
    done
    sleep 0.3
    for ns in "${BOOT_NAMESPACES[@]}"; do
        pids=$(ip netns pids "$ns" 2>/dev/null || true)
        [ -n "$pids" ] && kill -9 $pids 2>/dev/null
        ip netns del "$ns" 2>/dev/null
    done
    BOOT_NAMESPACES=()
}

# end_run SERVICE...: the exit trap of a run: stops its services, removes its
# namespaces and background helpers, and its root unless BOOT_KEEP_ROOT is set.
end_run() {
    local service
    if [ -n "${svcctl:-}" ]; then
        for service in "$@"; do ovg "$svcctl" stop "$service" >/dev/null 2>&1; done
    fi
    remove_namespaces
    pkill -P $$ 2>/dev/null
    [ -n "${BOOT_KEEP_ROOT:-}" ] || rm -rf "$BOOT_ROOT"
}

# link_namespaces NS_A IF_A NS_B IF_B: a veth pair between two namespaces.
link_namespaces() {
    local tmp_a="ovg$$a${#BOOT_NAMESPACES[@]}$RANDOM" tmp_b="ovg$$b${#BOOT_NAMESPACES[@]}$RANDOM"
    tmp_a=${tmp_a:0:15}
    tmp_b=${tmp_b:0:15}
    ip link add "$tmp_a" type veth peer name "$tmp_b" || fail "cannot make a veth pair"
    ip link set "$tmp_a" netns "$1"
    ip link set "$tmp_b" netns "$3"
    ip -n "$1" link set "$tmp_a" name "$2"
    ip -n "$3" link set "$tmp_b" name "$4"
    ip -n "$1" link set "$2" up
    ip -n "$3" link set "$4" up
}

# server_and_client CLIENT_MAC: the namespaces srv (with the server address)
# and cli (with the client's hardware address), joined by a veth pair; their
# names go to $srv and $cli.
server_and_client() {
    new_namespace srv srv
    new_namespace cli cli
    link_namespaces "$srv" eth0 "$cli" eth0
    ip -n "$srv" addr add $BOOT_SERVER_IP/24 dev eth0
    ip -n "$cli" link set eth0 address "$1"
    # A client without an address still needs a route for its broadcast request.
    ip -n "$cli" route add default dev eth0
}

# wait_line FILE PATTERN SECONDS: until FILE holds a line matching PATTERN.
wait_line() {
    local i
    for ((i = 0; i < $3 * 10; i++)); do
        [ -f "$1" ] && grep -aqE "$2" "$1" && return 0
        sleep 0.1
    done
    return 1
}

# follow FILE LABEL: shows the lines of FILE as they are written, with a label.
follow() {
    : >>"$1"
    tail -n +1 -F "$1" 2>/dev/null | sed -u "s/\r\$//; s/^/  [$2] /" &
}

# run_root NAME: the run's own machine root in BOOT_ROOT: OVALGATE_DEMO_ROOT (a
# folder of the project, for the demo: emptied first and kept afterwards) or
# a new temporary folder (for the test).
run_root() {
    if [ -n "${OVALGATE_DEMO_ROOT:-}" ]; then
        BOOT_ROOT=$OVALGATE_DEMO_ROOT
        BOOT_KEEP_ROOT=1
        rm -rf "$BOOT_ROOT"
        mkdir -p "$BOOT_ROOT"
    else
        BOOT_ROOT=$(mktemp -d "/tmp/ovalgate-$1.XXXXXX")
    fi
}

# The suite's tools with the run's own machine root and event file.
ovg() { env OVALGATE_ROOT="$BOOT_ROOT" OVALGATE_EVENTLOG="$BOOT_ROOT/events.log" "$@"; }
ovg_in() { local ns=$1; shift; ip netns exec "$ns" env OVALGATE_ROOT="$BOOT_ROOT" OVALGATE_EVENTLOG="$BOOT_ROOT/events.log" "$@"; }

# start_desktop_server NS PROGRAM: runs a desktop server offscreen inside NS
# with the run's settings; its pid goes to $desk_pid (the program itself, so
# a SIGTERM reaches it and it ends as Exit does). Its output goes to
# FOLDER/PROGRAM.out and its list, when it ends, to FOLDER/PROGRAM-list.txt.
start_desktop_server() {
    local name
    name=$(basename "$2")
    mkdir -p "$BOOT_ROOT/config" "$BOOT_ROOT/runtime"
    chmod 700 "$BOOT_ROOT/runtime"
    ip netns exec "$1" env OVALGATE_ROOT="$BOOT_ROOT" OVALGATE_EVENTLOG="$BOOT_ROOT/events.log" \
        QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$BOOT_ROOT/runtime" XDG_CONFIG_HOME="$BOOT_ROOT/config" \
        OVALGATE_LIST_DUMP="$BOOT_ROOT/$name-list.txt" "$2" >"$BOOT_ROOT/$name.out" 2>&1 &
    desk_pid=$!
}

# dotted_hex A.B.C.D: the address as comma-separated bytes in network order.
dotted_hex() {
    local IFS=.
    set -- $1
    printf '%02x,%02x,%02x,%02x' "$1" "$2" "$3" "$4"
}

# configure_tftp FOLDER: tftpsvc serves FOLDER/tftpboot (transmit secure mode)
# at the package's pace and logs to FOLDER/log/tftp.log.
configure_tftp() {
    local key='HKLM\SOFTWARE\Varnel\Ovalgate\TFTP'
    ovg "$ovreg" set "$key" fTransmitFilesSecureMode dword 1 >/dev/null || fail "cannot write the TFTP settings"
    ovg "$ovreg" set "$key" szTransmitFilesDirectory sz "$1/tftpboot/" >/dev/null
    ovg "$ovreg" set "$key" fLogToFile dword 1 >/dev/null
    ovg "$ovreg" set "$key" szLogFilesDirectory sz "$1/log/" >/dev/null
    ovg "$ovreg" set "$key" szLogFileName sz tftp.log >/dev/null
    # The pace the package ships: a resend after 1 s without an answer.
    ovg "$ovreg" set "$key" wMaxTransmits dword 10 >/dev/null
    ovg "$ovreg" set "$key" wTimeout dword 10 >/dev/null
}

# configure_boot_server KEY FOLDER NAME: the BOOTP or PXE key's data file,
# log file FOLDER/log/NAME.log and the one adapter of the server namespace.
configure_boot_server() {
    local key="HKLM\\Software\\Varnel\\Ovalgate\\$1"
    ovg "$ovreg" set "$key" "Data file" sz "$2/bootptab" >/dev/null || fail "cannot write the $1 settings"
    ovg "$ovreg" set "$key" "Logging" sz Yes >/dev/null
    ovg "$ovreg" set "$key" "Log file" sz "$2/log/$3.log" >/dev/null
    ovg "$ovreg" set "$key" "Log size" dword 500 >/dev/null
    ovg "$ovreg" set "$key" "Adapter0" binary "$(dotted_hex $BOOT_SERVER_IP)" >/dev/null
}

# pxe_network ROOT: the test network of a PXE boot, made in namespaces of its
# own: a switch namespace ($sw) with a bridge and QEMU's tap, a DHCP namespace
# ($dhcp) running dnsmasq (address only: no boot file, no PXE options; its
# router advertisement spares the ROM its wait for IPv6) and a server
# namespace ($srv) for the suite's services, both joined to the bridge.
pxe_network() {
    new_namespace sw sw
    new_namespace dhcp dhcp
    new_namespace srv srv
    ip -n "$sw" link add br0 type bridge stp_state 0 forward_delay 0
    ip -n "$sw" link set br0 up
    ip -n "$sw" tuntap add dev tap0 mode tap
    ip -n "$sw" link set tap0 master br0 up
    link_namespaces "$sw" pdhcp "$dhcp" eth0
    link_namespaces "$sw" psrv "$srv" eth0
    ip -n "$sw" link set pdhcp master br0
    ip -n "$sw" link set psrv master br0
    ip -n "$dhcp" addr add $BOOT_DHCP_IP/24 dev eth0
    ip -n "$dhcp" addr add fd00:0:0:2::10/64 dev eth0 nodad
    ip -n "$srv" addr add $BOOT_SERVER_IP/24 dev eth0
    ip netns exec "$dhcp" dnsmasq --no-daemon --conf-file=/dev/null --port=0 --bind-interfaces \
        --interface=eth0 --no-ping --dhcp-range=192.0.2.100,192.0.2.150,255.255.255.0 \
        --dhcp-leasefile="$1/leases" --enable-ra --dhcp-range=::,constructor:eth0,ra-only \
        >"$1/dnsmasq.log" 2>&1 &
}

# boot_virtual_pc MAC SERIAL_FILE SECONDS: boots a virtual PC from its network
# card on the switch's tap, its serial console (with the BIOS's text copied to
# it) in SERIAL_FILE; returns QEMU's status. A boot program ends the run by
# writing a byte to port 0xf4. With BOOT_MONITOR set, QEMU's monitor listens
# on that UNIX socket (for keys sent to the PC).
boot_virtual_pc() {
    local monitor=none
    [ -n "${BOOT_MONITOR:-}" ] && monitor="unix:$BOOT_MONITOR,server,nowait"
    printf '\xf8\x03' >"$BOOT_ROOT/sercon"
    timeout "$3" ip netns exec "$sw" qemu-system-x86_64 -machine pc -accel tcg -m 128 \
        -netdev tap,id=n0,ifname=tap0,script=no,downscript=no \
        -device e1000,netdev=n0,mac="$1",bootindex=1 \
        -boot order=n,menu=off,strict=on,reboot-timeout=1000 -no-reboot \
        -display none -monitor "$monitor" -serial file:"$2" \
        -fw_cfg name=etc/sercon-port,file="$BOOT_ROOT/sercon" \
        -device isa-debug-exit,iobase=0xf4,iosize=0x04 >>"$BOOT_ROOT/qemu.log" 2>&1
}

# record_service KIND BINARY: records the service "VarnelKIND" (BOOTP, PXE or
# TFTP) for BINARY in the suite's root.
record_service() {
    ovg "$svcctl" create "Varnel$1" --binary "$2" --display "Varnel $1" >/dev/null ||
        fail "cannot create the Varnel$1 service record"
}

# start_pxe_services ROOT: pxeservice (as a proxy) and tftpsvc with ROOT's
# bootptab and tftpboot folder, started in the server namespace of a network
# that pxe_network made; returns when all three servers listen.
start_pxe_services() {
    configure_boot_server PXE "$1" pxe
    ovg "$ovreg" set 'HKLM\Software\Varnel\Ovalgate\PXE' "Proxy" sz Yes >/dev/null
    configure_tftp "$1"
    record_service PXE "$pxeservice"
    record_service TFTP "$tftpsvc"
    say "making the test network"
    pxe_network "$1"
    follow "$1/log/pxe.log" pxeservice
    follow "$1/log/tftp.log" tftpsvc
    say "starting VarnelPXE and VarnelTFTP in the server namespace"
    ovg_in "$srv" "$svcctl" start VarnelPXE >/dev/null || fail "VarnelPXE did not start"
    ovg_in "$srv" "$svcctl" start VarnelTFTP >/dev/null || fail "VarnelTFTP did not start"
    wait_udp "$dhcp" 67 60 || fail "dnsmasq is not listening"
    wait_udp "$srv" 4011 60 || fail "pxeservice is not listening on 4011"
    wait_udp "$srv" 69 60 || fail "tftpsvc is not listening on 69"
}
