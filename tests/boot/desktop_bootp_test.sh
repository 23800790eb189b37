#!/usr/bin/env bash
# The desktop BOOTP server, offscreen, answers Debian's bootpc: the client
# gets its address and boot file, and the request's line stands in the
# window's list (written to a file by the program's list hook when it ends).
# Broadcast Replies is "No", as installed: bootpc, which has no address yet,
# sets the BROADCAST flag and is answered by broadcast; a request without the
# flag (scapy) is answered by unicast to the assigned address, the neighbour
# entry set through the helper netbind first.
# Both run inside namespaces that this script makes.
#
# usage: desktop_bootp_test.sh BUILD_DIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

build=$(cd "${1:?usage: desktop_bootp_test.sh BUILD_DIR}" && pwd)
BOOT_PREFIX="ovgdesk$$"
BOOT_ROOT=$(mktemp -d /tmp/ovalgate-desk.XXXXXX)
CLIENT_IP=192.0.2.51
CLIENT_MAC=02:00:c0:00:02:33
CLIENT_HEX=0200C0000233
trap 'end_run' EXIT

ovreg=$(find_binary "$build" ovreg)
bootp=$(find_binary "$build" bootp)
command -v bootpc >/dev/null || fail "bootpc is not installed"

mkdir -p "$BOOT_ROOT/log"
cat >"$BOOT_ROOT/bootptab" <<EOF2
deskclient:ha=$CLIENT_HEX:ip=$CLIENT_IP:sm=255.255.255.0:bf=desk.img:
EOF2
configure_boot_server BOOTP "$BOOT_ROOT" bootp
ovg "$ovreg" set 'HKLM\Software\Varnel\Ovalgate\BOOTP' "Broadcast" sz No >/dev/null

server_and_client $CLIENT_MAC

say "starting bootp (offscreen) in the server namespace"
start_desktop_server "$srv" "$bootp"
wait_udp "$srv" 67 60 || fail "bootp is not listening on 67: $(cat "$BOOT_ROOT/bootp.out")"

say "the client asks for its address and boot file (bootpc)"
ip netns exec "$cli" timeout 120 bootpc --dev eth0 --returniffail --serverbcast \
    >"$BOOT_ROOT/bootpc.out" 2>"$BOOT_ROOT/bootpc.err"
sed 's/^/  [bootpc] /' "$BOOT_ROOT/bootpc.out"

say "a request without the BROADCAST flag (scapy)"
ip netns exec "$cli" timeout 120 /usr/bin/python3 "$here/../servers/pxe_client.py" eth0 bootp 0000 \
    >"$BOOT_ROOT/unicast.out" 2>&1
sed 's/^/  [scapy] /' "$BOOT_ROOT/unicast.out"

kill -TERM "$desk_pid"
wait "$desk_pid" || fail "bootp did not end cleanly on SIGTERM (status $?): $(cat "$BOOT_ROOT/bootp.out")"
sed 's/^/  [bootp list] /' "$BOOT_ROOT/bootp-list.txt"

grep -q "^IPADDR='\{0,1\}$CLIENT_IP'\{0,1\}$" "$BOOT_ROOT/bootpc.out" || fail "bootpc got no address $CLIENT_IP"
grep -q "^BOOTFILE='\{0,1\}desk.img'\{0,1\}$" "$BOOT_ROOT/bootpc.out" || fail "bootpc got no boot file desk.img"
grep -q " to=$CLIENT_IP:68 ether=$CLIENT_MAC" "$BOOT_ROOT/unicast.out" || fail "the request without the flag got no unicast reply"
grep -q " \[$CLIENT_HEX\]  *$CLIENT_IP (deskclient)" "$BOOT_ROOT/bootp-list.txt" || fail "the window's list shows no line for the client"
grep -q " - Program exit" "$BOOT_ROOT/bootp-list.txt" || fail "the window's list has no exit line"
grep -q "\[$CLIENT_HEX\]" "$BOOT_ROOT/log/bootp.log" || fail "the log file has no line for the client"
grep -q "Transmit error" "$BOOT_ROOT/bootp-list.txt" && fail "a reply failed to send"
say "PASSED: bootpc (BROADCAST flag) and a request without the flag answered by the desktop bootp with Broadcast Replies No, its lines in the window's list"
