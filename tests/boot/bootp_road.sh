#!/usr/bin/env bash
# The road of one network boot of a BOOTP client, shown step by step:
# a boot image built with the image library, a bootptab with a host for the
# client, bootpservice and tftpsvc started with svcctl in a server namespace,
# Debian's bootpc asking for its address and boot file in a client namespace,
# the boot file fetched by TFTP and checked against the image.
#
# usage: bootp_road.sh BUILD_DIR [--without bootp|tftp]
# Ends with a PASSED or FAILED line naming the step.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

build=$(cd "${1:?usage: bootp_road.sh BUILD_DIR}" && pwd)
without=""
[ "${2:-}" = "--without" ] && without=${3:-}

BOOT_PREFIX="ovgbootp$$"
run_root bootp
CLIENT_IP=192.0.2.50
CLIENT_MAC=02:00:c0:00:02:32
CLIENT_HEX=0200C0000232
trap 'end_run VarnelTFTP VarnelBOOTP' EXIT

svcctl=$(find_binary "$build" svcctl)
ovreg=$(find_binary "$build" ovreg)
bootpservice=$(find_binary "$build" bootpservice)
tftpsvc=$(find_binary "$build" tftpsvc)
mkimage=$(find_binary "$build" ovg-demo-image)
command -v bootpc >/dev/null || fail "bootpc is not installed"

say "step 1: building the boot image with the image library"
mkdir -p "$BOOT_ROOT/tftpboot" "$BOOT_ROOT/log" "$BOOT_ROOT/client"
mkfs.fat -C -n OVALGATE "$BOOT_ROOT/diskette.vfd" 1440 >/dev/null || fail "step 1: mkfs.fat failed"
"$mkimage" "$BOOT_ROOT/diskette.vfd" "$BOOT_ROOT/tftpboot/demo.img" >"$BOOT_ROOT/mkimage.log" 2>&1 ||
    { cat "$BOOT_ROOT/mkimage.log"; fail "step 1: the boot image could not be built"; }
sed 's/^/  [image] /' "$BOOT_ROOT/mkimage.log"

say "step 2: writing the bootptab with a host for the demo client"
cat >"$BOOT_ROOT/bootptab" <<EOF
# Hosts of the demo network
.demo-net:\\
	:sm=255.255.255.0:gw=$BOOT_SERVER_IP:sa=$BOOT_SERVER_IP:
democlient:ha=$CLIENT_HEX:ip=$CLIENT_IP:tc=.demo-net:bf=demo.img:
EOF
sed 's/^/  [bootptab] /' "$BOOT_ROOT/bootptab"

configure_boot_server BOOTP "$BOOT_ROOT" bootp
ovg "$ovreg" set 'HKLM\Software\Varnel\Ovalgate\BOOTP' "Broadcast" sz Yes >/dev/null
configure_tftp "$BOOT_ROOT"
record_service BOOTP "$bootpservice"
record_service TFTP "$tftpsvc"

say "step 3: making a server and a client namespace joined by a veth pair"
server_and_client $CLIENT_MAC

follow "$BOOT_ROOT/log/bootp.log" bootpservice
follow "$BOOT_ROOT/log/tftp.log" tftpsvc
if [ "$without" != bootp ]; then
    say "step 4: starting VarnelBOOTP in the server namespace"
    ovg_in "$srv" "$svcctl" start VarnelBOOTP >/dev/null || fail "step 4: VarnelBOOTP did not start"
    wait_udp "$srv" 67 60 || fail "step 4: bootpservice is not listening on 67"
fi
if [ "$without" != tftp ]; then
    say "step 5: starting VarnelTFTP in the server namespace"
    ovg_in "$srv" "$svcctl" start VarnelTFTP >/dev/null || fail "step 5: VarnelTFTP did not start"
    wait_udp "$srv" 69 60 || fail "step 5: tftpsvc is not listening on 69"
fi

say "step 6: the client asks for its address and boot file (bootpc)"
ip netns exec "$cli" timeout 120 bootpc --dev eth0 --returniffail --serverbcast \
    >"$BOOT_ROOT/client/bootpc.out" 2>"$BOOT_ROOT/client/bootpc.err"
sed 's/^/  [bootpc] /' "$BOOT_ROOT/client/bootpc.out" "$BOOT_ROOT/client/bootpc.err"
got_ip=$(sed -n "s/^IPADDR='\{0,1\}\([0-9.]*\)'\{0,1\}$/\1/p" "$BOOT_ROOT/client/bootpc.out" | head -n 1)
got_file=$(sed -n "s/^BOOTFILE='\{0,1\}\([^']*\)'\{0,1\}$/\1/p" "$BOOT_ROOT/client/bootpc.out" | head -n 1)
got_server=$(sed -n "s/^SERVER='\{0,1\}\([0-9.]*\)'\{0,1\}$/\1/p" "$BOOT_ROOT/client/bootpc.out" | head -n 1)
[ "$got_ip" = "$CLIENT_IP" ] || fail "step 6: the client got no address (expected $CLIENT_IP, got '${got_ip}')"
[ -n "$got_file" ] || fail "step 6: the client got no boot file name"
[ -n "$got_server" ] || got_server=$BOOT_SERVER_IP
say "the client's address is $got_ip, its boot file \"$got_file\" on $got_server"

say "step 7: the client fetches its boot file by TFTP"
ip -n "$cli" addr add "$got_ip/24" dev eth0
ip netns exec "$cli" timeout 300 curl -sS --tftp-blksize 1468 -o "$BOOT_ROOT/client/received" \
    "tftp://$got_server/$got_file" || fail "step 7: the TFTP download of $got_file failed"
wait_line "$BOOT_ROOT/log/tftp.log" "DONE" 60 || fail "step 7: tftpsvc logged no DONE line"
say "the client received $(stat -c %s "$BOOT_ROOT/client/received") bytes"

say "step 8: checking the received file against the image"
cmp "$BOOT_ROOT/client/received" "$BOOT_ROOT/tftpboot/demo.img" ||
    fail "step 8: the received file differs from the image"

say "step 9: stopping the services"
[ "$without" = tftp ] || ovg_in "$srv" "$svcctl" stop VarnelTFTP >/dev/null || fail "step 9: VarnelTFTP did not stop"
[ "$without" = bootp ] || ovg_in "$srv" "$svcctl" stop VarnelBOOTP >/dev/null || fail "step 9: VarnelBOOTP did not stop"
sleep 0.3
say "PASSED: address, boot file and image all arrived"
