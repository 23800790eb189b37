#!/usr/bin/env bash
# Boot images made by the image library, booted by a virtual PC over the
# network: QEMU's iPXE boot ROM gets its boot file through pxeservice and
# tftpsvc, and that boot file loads an image into memory, whose code header
# makes the diskette volume drive A: and boots it. The volume's boot sector
# (diskboot.asm) reads HELLO.TXT through INT 13h, prints it on COM1, and tries
# a write to the volume's last sector.
#
#   menu client     boot file menu.pxe, a PXE menu of two entries whose
#                   default (the second, a write-protected image) starts when
#                   the countdown ends
#   image client    boot file rw.0, the one-image loader, which loads rw.img
#                   (a writable image)
#   netware client  boot file nw.0, the one-image loader, which loads nw.img
#                   (a NetWare image with its image loader)
#
# usage: pxe_image_test.sh BUILD_DIR [menu|image|netware]...   (all three by default)
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

build=$(cd "${1:?usage: pxe_image_test.sh BUILD_DIR [menu|image|netware]...}" && pwd)
shift
runs=("$@")
[ ${#runs[@]} -gt 0 ] || runs=(menu image netware)

BOOT_PREFIX="ovgimg$$"
run_root img
trap 'end_run VarnelTFTP VarnelPXE' EXIT
HELLO="Hello from drive A:, read through INT 13h"

svcctl=$(find_binary "$build" svcctl)
ovreg=$(find_binary "$build" ovreg)
pxeservice=$(find_binary "$build" pxeservice)
tftpsvc=$(find_binary "$build" tftpsvc)
fixture=$(find_binary "$build" ovg-boot-fixture)
loader=$(find "$build" -name ovgload.0 -not -path '*/CMakeFiles/*' | head -n 1)
[ -n "$loader" ] || fail "the one-image loader ovgload.0 is not built under $build"
command -v qemu-system-x86_64 >/dev/null || fail "qemu-system-x86_64 is not installed"

say "making the test volume and the boot files with the image library"
mkdir -p "$BOOT_ROOT/tftpboot" "$BOOT_ROOT/log"
tb="$BOOT_ROOT/tftpboot"
vol="$BOOT_ROOT/volume.img"
rm -f "$vol"
mkfs.fat -C "$vol" 1440 >/dev/null || fail "mkfs.fat cannot make the test volume"
printf '%s\r\n' "$HELLO" >"$BOOT_ROOT/HELLO.TXT"
mcopy -i "$vol" "$BOOT_ROOT/HELLO.TXT" ::/ || fail "mcopy cannot put HELLO.TXT on the volume"
nasm -f bin -o "$BOOT_ROOT/diskboot.bin" "$here/diskboot.asm" || fail "cannot assemble the test boot sector"
# Our code in the volume's boot sector; mkfs.fat's parameter block (bytes 3-61) stays.
dd if="$BOOT_ROOT/diskboot.bin" of="$vol" bs=1 count=3 conv=notrunc status=none
dd if="$BOOT_ROOT/diskboot.bin" of="$vol" bs=1 skip=62 seek=62 count=450 conv=notrunc status=none
"$fixture" image "$vol" "$tb/ro.img" tcpip || fail "cannot make the write-protected image"
"$fixture" image "$vol" "$tb/rw.img" tcpip-writable || fail "cannot make the writable image"
"$fixture" image "$vol" "$tb/nw.img" netware || fail "cannot make the NetWare image"
"$fixture" menu "$tb/menu.pxe" 3 1 "Ovalgate test menu" "Writable image" rw.img "Write-protected image" ro.img ||
    fail "cannot make the menu file"
cp "$loader" "$tb/rw.0"
cp "$loader" "$tb/nw.0"

MENU_MAC=52:54:00:0a:1b:31
IMAGE_MAC=52:54:00:0a:1b:32
NETWARE_MAC=52:54:00:0a:1b:33
hex() { tr -d : <<<"${1^^}"; }
cat >"$BOOT_ROOT/bootptab" <<EOF2
# PXE clients of the test network
.pxe-defaults:\\
	:sm=255.255.255.0:
menuclient:ha=$(hex $MENU_MAC):tc=.pxe-defaults:bf=menu.pxe:
imageclient:ha=$(hex $IMAGE_MAC):tc=.pxe-defaults:bf=rw.0:
netwareclient:ha=$(hex $NETWARE_MAC):tc=.pxe-defaults:bf=nw.0:
EOF2

start_pxe_services "$BOOT_ROOT"

# boot_and_check NAME MAC PATTERN...: boots the client and checks that its
# serial console shows each pattern (extended regular expressions), in order.
failed=0
boot_and_check() {
    local name=$1 mac=$2 serial="$BOOT_ROOT/serial-$1.txt" pattern
    shift 2
    say "booting the $name client ($mac)"
    follow "$serial" "$name PC"
    boot_virtual_pc "$mac" "$serial" 120
    say "the $name client ended (status $?)"
    sleep 0.3
    for pattern in "$@"; do
        if ! tr -d '\r' <"$serial" | grep -aqE "$pattern"; then
            say "FAILED: $name client: its console does not show /$pattern/"
            failed=1
            return
        fi
    done
    say "$name client: passed"
}

for run in "${runs[@]}"; do
    case $run in
    menu)
        boot_and_check menu $MENU_MAC "Ovalgate test menu" "1\. Writable image" " > 2\. Write-protected image" \
            "Entry 2 starts in 1 s" "Loading ro\.img" "diskette image is drive A: \(read-only" \
            "FILE: $HELLO" "WRITE REFUSED 3" ;;
    image)
        boot_and_check image $IMAGE_MAC "Loading rw\.img" "diskette image is drive A: \(writable" \
            "FILE: $HELLO" "WRITE READ BACK SAME" ;;
    netware)
        boot_and_check netware $NETWARE_MAC "Loading nw\.img" "Ovalgate image loader" \
            "FILE: $HELLO" "WRITE READ BACK SAME" ;;
    *) fail "unknown run $run" ;;
    esac
done
[ $failed -eq 0 ] || fail "see the client consoles above"
say "PASSED: ${runs[*]}"
