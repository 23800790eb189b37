#!/usr/bin/env bash
# A whole PXE boot of a virtual PC: QEMU's iPXE boot ROM gets its address from
# a plain DHCP server (dnsmasq, address only), the proxy offer from pxeservice,
# asks pxeservice on port 4011 for its boot file, fetches it from tftpsvc and
# runs it. Every server runs inside namespaces that this script makes. With
# --desktop the desktop PXE server pxedesk, offscreen, stands in for the
# pxeservice service.
#
# usage: pxe_qemu_test.sh BUILD_DIR [--without pxe|tftp | --desktop]
# Passes when each step of the road was seen; otherwise names the first step
# that did not happen.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

build=$(cd "${1:?usage: pxe_qemu_test.sh BUILD_DIR}" && pwd)
without=""
[ "${2:-}" = "--without" ] && without=${3:-}
desktop=""
[ "${2:-}" = "--desktop" ] && desktop=1

BOOT_PREFIX="ovgpxe$$"
BOOT_ROOT=$(mktemp -d /tmp/ovalgate-pxe.XXXXXX)
CLIENT_MAC=52:54:00:0a:1b:2c
CLIENT_HEX=5254000A1B2C
trap 'end_run VarnelTFTP VarnelPXE' EXIT

svcctl=$(find_binary "$build" svcctl)
ovreg=$(find_binary "$build" ovreg)
if [ -n "$desktop" ]; then
    pxeservice=$(find_binary "$build" pxedesk)
else
    pxeservice=$(find_binary "$build" pxeservice)
fi
tftpsvc=$(find_binary "$build" tftpsvc)
command -v qemu-system-x86_64 >/dev/null || fail "qemu-system-x86_64 is not installed"

# The boot file: a tiny real-mode program that prints on COM1 and ends QEMU.
mkdir -p "$BOOT_ROOT/tftpboot" "$BOOT_ROOT/log"
nasm -f bin -o "$BOOT_ROOT/tftpboot/ovgboot.0" "$here/bootprog.asm" || fail "cannot assemble the boot program"

cat >"$BOOT_ROOT/bootptab" <<EOF
# PXE clients of the test network
.pxe-defaults:\\
	:sm=255.255.255.0:
pxeclient:ha=$CLIENT_HEX:tc=.pxe-defaults:bf=ovgboot.0:
EOF

configure_boot_server PXE "$BOOT_ROOT" pxe
ovg "$ovreg" set 'HKLM\Software\Varnel\Ovalgate\PXE' "Proxy" sz Yes >/dev/null
configure_tftp "$BOOT_ROOT"
if [ -z "$desktop" ]; then
    record_service PXE "$pxeservice"
fi
record_service TFTP "$tftpsvc"

say "making the test network"
pxe_network "$BOOT_ROOT"
ip netns exec "$sw" tshark -q -i br0 -f udp -w "$BOOT_ROOT/capture.pcap" >/dev/null 2>&1 &
follow "$BOOT_ROOT/log/pxe.log" "$(basename "$pxeservice")"
follow "$BOOT_ROOT/log/tftp.log" tftpsvc
if [ -n "$desktop" ]; then
    say "starting pxedesk (offscreen) in the server namespace"
    start_desktop_server "$srv" "$pxeservice"
elif [ "$without" != pxe ]; then
    say "starting VarnelPXE in the server namespace"
    ovg_in "$srv" "$svcctl" start VarnelPXE >/dev/null || fail "VarnelPXE did not start"
fi
if [ "$without" != tftp ]; then
    say "starting VarnelTFTP in the server namespace"
    ovg_in "$srv" "$svcctl" start VarnelTFTP >/dev/null || fail "VarnelTFTP did not start"
fi
wait_udp "$dhcp" 67 60 || fail "dnsmasq is not listening"
[ "$without" = pxe ] || wait_udp "$srv" 4011 60 ||
    fail "pxeservice is not listening on 4011 $(cat "$BOOT_ROOT/pxedesk.out" 2>/dev/null)"
[ "$without" = tftp ] || wait_udp "$srv" 69 60 || fail "tftpsvc is not listening on 69"
for ((i = 0; i < 600; i++)); do [ -s "$BOOT_ROOT/capture.pcap" ] && break; sleep 0.1; done

say "booting the virtual PC ($CLIENT_MAC) from its network card"
boot_virtual_pc $CLIENT_MAC "$BOOT_ROOT/serial.txt" 300
qemu_rc=$?
sleep 1
say "the virtual PC ended (status $qemu_rc)"

if [ "$without" != tftp ]; then
    ovg_in "$srv" "$svcctl" stop VarnelTFTP >/dev/null || say "VarnelTFTP did not stop cleanly"
fi
if [ -n "$desktop" ]; then
    kill -TERM "$desk_pid" 2>/dev/null
    wait "$desk_pid" 2>/dev/null || say "pxedesk did not end cleanly"
    sed 's/^/  [pxedesk list] /' "$BOOT_ROOT/pxedesk-list.txt" 2>/dev/null
elif [ "$without" != pxe ]; then
    ovg_in "$srv" "$svcctl" stop VarnelPXE >/dev/null || say "VarnelPXE did not stop cleanly"
fi
pkill -INT -P $$ tshark 2>/dev/null
sleep 1

# Judge the road step by step from the capture and the servers' logs.
pcap="$BOOT_ROOT/capture.pcap"
seen() { tshark -r "$pcap" -Y "$1" 2>/dev/null | grep -q .; }
say "what the boot ROM sent and got:"
tshark -r "$pcap" -Y 'dhcp || tftp' -T fields -E separator=/t -e frame.time_relative -e ip.src \
    -e udp.srcport -e ip.dst -e udp.dstport -e dhcp.option.dhcp -e tftp.opcode -e tftp.source_file 2>/dev/null |
    awk -F'\t' '{
        what = $6 != "" ? "DHCP/PXE message type " $6 : "TFTP opcode " $7 ($8 != "" ? " " $8 : "")
        printf "  %8.3f  %s:%s -> %s:%s  %s\n", $1, $2, $3, $4, $5, what }' | head -n 40

seen "dhcp.option.dhcp == 1" || fail "step 1: the boot ROM sent no DHCPDISCOVER"
seen "ip.src == $BOOT_SERVER_IP && udp.srcport == 67 && dhcp.option.dhcp == 2" ||
    fail "step 2: no proxy offer from pxeservice ($BOOT_SERVER_IP:67)"
seen "ip.src == $BOOT_DHCP_IP && dhcp.option.dhcp == 5" || fail "step 3: the DHCP server gave no address"
seen "ip.dst == $BOOT_SERVER_IP && udp.dstport == 4011" || fail "step 4: the boot ROM did not ask the boot server on port 4011"
seen "ip.src == $BOOT_SERVER_IP && udp.srcport == 4011 && dhcp.option.dhcp == 5" ||
    fail "step 5: no acknowledgement from pxeservice on port 4011"
seen "tftp.opcode == 1" || fail "step 6: the boot ROM sent no TFTP read request"
wait_line "$BOOT_ROOT/log/tftp.log" "DONE.*ovgboot\.0|ovgboot\.0.*DONE" 60 ||
    fail "step 7: tftpsvc logged no DONE line for ovgboot.0"
grep -q "OVALGATE BOOT PROGRAM RUNNING" "$BOOT_ROOT/serial.txt" 2>/dev/null ||
    fail "step 8: the boot program did not run (see the serial console: $(tail -c 300 "$BOOT_ROOT/serial.txt" 2>/dev/null | tr -d '\r'))"
if [ -n "$desktop" ]; then
    grep -q " - PXE: \[$CLIENT_HEX\] (pxeclient)" "$BOOT_ROOT/pxedesk-list.txt" 2>/dev/null ||
        fail "step 9: pxedesk's list shows no line for the client"
fi
say "PASSED: proxy offer, boot-server acknowledgement, TFTP download and boot program all seen"
