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
#   keys client     the same entries in a menu with a long countdown, where
#                   key 1 during the countdown starts the first entry
#   local client    a menu whose entry has no image: it boots from the hard
#                   drive (the BIOS's next boot device)
#   image client    boot file rw.0, the one-image loader, which loads rw.img
#                   (a writable image)
#   netware client  boot file nw.0, the one-image loader, which loads nw.img
#                   (a NetWare image with its image loader)
#   memory client   boot file mem.0: a writable image whose boot sector
#                   (memboot.asm) checks that the BIOS memory map leaves the
#                   diskette image out of the free memory
#   keep, keepundi, unload
#                   images whose boot sector (pxeboot.asm) tells whether the
#                   PXE API is still there: all kept (with pre-OS without
#                   banner), UNDI kept, or all unloaded (with the banner)
#   mnu, mlt        TCP/IP and NetWare menu files of one entry, whose image
#                   lies in a folder
#   missing, bare   the one-image loader refuses a missing image and a
#                   volume without a header, and says so
#   direct          boot file direct.img, a small TCP/IP image that the boot
#                   ROM starts itself at 0000:7C00: its header says that a
#                   network boot program must start it, and returns
#   preos           an image made with pre-OS (preOS 1): banner and drive A:
#   nwnone, nwundi, nwbase
#                   PXE menus whose one entry loads a NetWare image (image
#                   loader, pxeboot.asm volume) with the entry dialog's keep
#                   boxes clear, UNDI ticked, base code ticked
#   int19           a TCP/IP menu whose entry boots the hard drive through
#                   INT 19h: the BIOS starts its boot devices again, so the
#                   network boot and the menu come round a second time
#
# usage: pxe_image_test.sh BUILD_DIR [RUN]...   (every run by default)
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

build=$(cd "${1:?usage: pxe_image_test.sh BUILD_DIR [RUN]...}" && pwd)
shift
runs=("$@")
[ ${#runs[@]} -gt 0 ] ||
    runs=(menu keys local image netware memory keep keepundi unload mnu mlt missing bare direct preos nwnone nwundi
        nwbase int19)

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
# make_volume FILE BOOT_SOURCE: a 1.44 MB FAT12 volume holding HELLO.TXT whose
# boot sector is BOOT_SOURCE's code; mkfs.fat's parameter block (bytes 3-61) stays.
make_volume() {
    rm -f "$1"
    mkfs.fat -C "$1" 1440 >/dev/null || fail "mkfs.fat cannot make a test volume"
    # 40 empty files and 20 KiB of data first: HELLO.TXT's entry lies in the
    # root directory's third sector and its data in sector 73 of the volume.
    mcopy -i "$1" "$BOOT_ROOT"/fill/* "$BOOT_ROOT/HELLO.TXT" ::/ || fail "mcopy cannot fill the volume"
    nasm -f bin -I "$here/" -o "$1.boot" "$here/$2" || fail "cannot assemble $2"
    dd if="$1.boot" of="$1" bs=1 count=3 conv=notrunc status=none
    dd if="$1.boot" of="$1" bs=1 skip=62 seek=62 count=450 conv=notrunc status=none
}
printf '%s\r\n' "$HELLO" >"$BOOT_ROOT/HELLO.TXT"
mkdir -p "$BOOT_ROOT/fill"
for ((i = 10; i < 50; i++)); do : >"$BOOT_ROOT/fill/F$i.TXT"; done
head -c 20480 /dev/zero >"$BOOT_ROOT/fill/BIG.DAT"
vol="$BOOT_ROOT/volume.img"
make_volume "$vol" diskboot.asm
make_volume "$BOOT_ROOT/memory.img" memboot.asm
make_volume "$BOOT_ROOT/pxe.img" pxeboot.asm
"$fixture" image "$vol" "$tb/ro.img" tcpip || fail "cannot make the write-protected image"
"$fixture" image "$vol" "$tb/rw.img" tcpip 0x100 || fail "cannot make the writable image"
"$fixture" image "$vol" "$tb/nw.img" netware || fail "cannot make the NetWare image"
"$fixture" image "$BOOT_ROOT/memory.img" "$tb/mem.img" tcpip 0x100 || fail "cannot make the memory test image"
"$fixture" menu "$tb/menu.pxe" 3 1 "" "Ovalgate test menu" "Writable image" rw.img "Write-protected image" ro.img ||
    fail "cannot make the menu file"
# The keys client's menu counts down for two minutes: its key comes in time
# however busy the machine is, and stops the countdown at once.
"$fixture" menu "$tb/keys.pxe" 120 1 "" "Ovalgate keys menu" "Writable image" rw.img "Write-protected image" ro.img ||
    fail "cannot make the keys menu file"
cp "$vol" "$tb/bare.img"    # a volume without a header
"$fixture" menu "$tb/local.pxe" 1 0 "" "Ovalgate local menu" "Hard drive" "" || fail "cannot make local.pxe"
# These two take their image from a folder, named as the menu editor writes it.
mkdir -p "$tb/images"
cp "$tb/rw.img" "$tb/images/rw.img"
for menu in menu.mnu menu.mlt; do
    "$fixture" menu "$tb/$menu" 1 0 'images\' "Ovalgate $menu" "Writable image" rw.img || fail "cannot make $menu"
done
# pre-OS without banner, keep UNDI and base code (0x20 | 0x40 | 0x200 | 0x400)
"$fixture" image "$BOOT_ROOT/pxe.img" "$tb/keep.img" tcpip 0x660 || fail "cannot make the keeping image"
"$fixture" image "$BOOT_ROOT/pxe.img" "$tb/unload.img" tcpip || fail "cannot make the unloading image"
"$fixture" image "$BOOT_ROOT/pxe.img" "$tb/keepundi.img" tcpip 0x200 || fail "cannot make the UNDI keeping image"
# A 360 KB volume: its image is small enough for the boot ROM to run itself.
rm -f "$BOOT_ROOT/small.img"
mkfs.fat -C "$BOOT_ROOT/small.img" 360 >/dev/null || fail "mkfs.fat cannot make the small volume"
"$fixture" image "$BOOT_ROOT/small.img" "$tb/direct.img" tcpip || fail "cannot make the direct-start image"
"$fixture" image "$vol" "$tb/preos.img" tcpip 0x20 || fail "cannot make the pre-OS image"
"$fixture" image "$BOOT_ROOT/pxe.img" "$tb/nwpxe.img" netware || fail "cannot make the NetWare PXE image"
for keep in none undi base; do
    "$fixture" menu "$tb/nw$keep.pxe" 1 0 "" "Ovalgate NetWare $keep menu" "NetWare image" nwpxe.img ||
        fail "cannot make nw$keep.pxe"
    "$fixture" keep "$tb/nw$keep.pxe" 0 $keep || fail "cannot set the keep boxes of nw$keep.pxe"
done
"$fixture" menu "$tb/int19.mnu" 1 0 "" "Ovalgate INT 19h menu" "Hard drive" "" || fail "cannot make int19.mnu"
"$fixture" local-boot "$tb/int19.mnu" 2 || fail "cannot set the local boot method of int19.mnu"
cp "$loader" "$tb/preos.0"
cp "$loader" "$tb/rw.0"
cp "$loader" "$tb/nw.0"
for name in mem keep unload keepundi missing bare; do cp "$loader" "$tb/$name.0"; done

MENU_MAC=52:54:00:0a:1b:31
IMAGE_MAC=52:54:00:0a:1b:32
NETWARE_MAC=52:54:00:0a:1b:33
MEMORY_MAC=52:54:00:0a:1b:34
KEEP_MAC=52:54:00:0a:1b:35
UNLOAD_MAC=52:54:00:0a:1b:36
KEEPUNDI_MAC=52:54:00:0a:1b:39
MISSING_MAC=52:54:00:0a:1b:3a
KEYS_MAC=52:54:00:0a:1b:3c
LOCAL_MAC=52:54:00:0a:1b:3d
BARE_MAC=52:54:00:0a:1b:3b
DIRECT_MAC=52:54:00:0a:1b:3e
PREOS_MAC=52:54:00:0a:1b:3f
NWNONE_MAC=52:54:00:0a:1b:40
NWUNDI_MAC=52:54:00:0a:1b:41
NWBASE_MAC=52:54:00:0a:1b:42
INT19_MAC=52:54:00:0a:1b:43
MNU_MAC=52:54:00:0a:1b:37
MLT_MAC=52:54:00:0a:1b:38
hex() { tr -d : <<<"${1^^}"; }
cat >"$BOOT_ROOT/bootptab" <<EOF2
# PXE clients of the test network
.pxe-defaults:\\
	:sm=255.255.255.0:
menuclient:ha=$(hex $MENU_MAC):tc=.pxe-defaults:bf=menu.pxe:
imageclient:ha=$(hex $IMAGE_MAC):tc=.pxe-defaults:bf=rw.0:
netwareclient:ha=$(hex $NETWARE_MAC):tc=.pxe-defaults:bf=nw.0:
memoryclient:ha=$(hex $MEMORY_MAC):tc=.pxe-defaults:bf=mem.0:
keepclient:ha=$(hex $KEEP_MAC):tc=.pxe-defaults:bf=keep.0:
unloadclient:ha=$(hex $UNLOAD_MAC):tc=.pxe-defaults:bf=unload.0:
keepundiclient:ha=$(hex $KEEPUNDI_MAC):tc=.pxe-defaults:bf=keepundi.0:
missingclient:ha=$(hex $MISSING_MAC):tc=.pxe-defaults:bf=missing.0:
keysclient:ha=$(hex $KEYS_MAC):tc=.pxe-defaults:bf=keys.pxe:
localclient:ha=$(hex $LOCAL_MAC):tc=.pxe-defaults:bf=local.pxe:
bareclient:ha=$(hex $BARE_MAC):tc=.pxe-defaults:bf=bare.0:
mnuclient:ha=$(hex $MNU_MAC):tc=.pxe-defaults:bf=menu.mnu:
mltclient:ha=$(hex $MLT_MAC):tc=.pxe-defaults:bf=menu.mlt:
directclient:ha=$(hex $DIRECT_MAC):tc=.pxe-defaults:bf=direct.img:
preosclient:ha=$(hex $PREOS_MAC):tc=.pxe-defaults:bf=preos.0:
nwnoneclient:ha=$(hex $NWNONE_MAC):tc=.pxe-defaults:bf=nwnone.pxe:
nwundiclient:ha=$(hex $NWUNDI_MAC):tc=.pxe-defaults:bf=nwundi.pxe:
nwbaseclient:ha=$(hex $NWBASE_MAC):tc=.pxe-defaults:bf=nwbase.pxe:
int19client:ha=$(hex $INT19_MAC):tc=.pxe-defaults:bf=int19.mnu:
EOF2

start_pxe_services "$BOOT_ROOT"

# boot_and_check NAME MAC PATTERN...: boots the client and checks that its
# serial console shows each pattern (extended regular expressions); a pattern
# that begins with ! must not show. The console's colour and cursor escapes
# are left out.
# tell_monitor COMMAND: sends COMMAND to the QEMU monitor at $BOOT_MONITOR.
tell_monitor() {
    python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); s.sendall(sys.argv[2].encode() + b"\n"); time.sleep(0.5)' \
        "$BOOT_MONITOR" "$1"
}

failed=0
boot_and_check() {
    local name=$1 mac=$2 serial="$BOOT_ROOT/serial-$1.txt" pattern
    shift 2
    say "booting the $name client ($mac)"
    follow "$serial" "$name PC"
    boot_virtual_pc "$mac" "$serial" "${BOOT_SECONDS:-300}"
    say "the $name client ended (status $?)"
    sleep 0.3
    local text
    text=$(tr -d '\r' <"$serial" | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g')
    for pattern in "$@"; do
        if [ "${pattern:0:1}" = "!" ]; then
            ! grep -aqE "${pattern:1}" <<<"$text" && continue
            say "FAILED: $name client: its console shows /${pattern:1}/"
        else
            grep -aqE "$pattern" <<<"$text" && continue
            say "FAILED: $name client: its console does not show /$pattern/"
        fi
        say "its console ended with: $(tail -c 400 "$serial" | tr -d '\r' | tr '\n' '|')"
        failed=1
        return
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
    memory)
        boot_and_check memory $MEMORY_MAC "Loading mem\.img" "MEMORY MAP HIDES THE IMAGE" ;;
    # The BIOS console reaches the serial file lazily: the last text before
    # a boot sector's own output may be cut off, so these rows look at what
    # the boot sector prints and at the banner, which comes well before it.
    keep)
        boot_and_check keep $KEEP_MAC "PXE API PRESENT" "!Ovalgate network boot" ;;
    keepundi)
        boot_and_check keepundi $KEEPUNDI_MAC "Ovalgate network boot" "PXE API PRESENT" ;;
    unload)
        boot_and_check unload $UNLOAD_MAC "Loading unload\.img" "Ovalgate network boot" "PXE API GONE" ;;
    mnu | mlt)
        mac=MNU_MAC
        [ $run = mlt ] && mac=MLT_MAC
        boot_and_check $run ${!mac} "Ovalgate menu\.$run" " > 1\. Writable image" "Loading images.rw\.img" \
            "FILE: $HELLO" ;;
    keys)
        # Key 1 while the countdown runs starts the first entry, not the
        # default. It is sent again until the console shows that the
        # countdown stopped, so a key the busy PC did not take is not the
        # end of the test; whenever the menu reads a 1, it starts the first
        # entry, and nothing after the menu reads keys.
        export BOOT_MONITOR="$BOOT_ROOT/monitor.sock"
        (wait_line "$BOOT_ROOT/serial-keys.txt" "starts in" 300 &&
            for ((i = 0; i < 300; i++)); do
                grep -aq "Countdown stopped" "$BOOT_ROOT/serial-keys.txt" && break
                tell_monitor "sendkey 1"
                sleep 0.5
            done) &
        watcher=$!
        boot_and_check keys $KEYS_MAC "Ovalgate keys menu" "Countdown stopped" "Loading rw\.img" "WRITE READ BACK SAME"
        kill $watcher 2>/dev/null
        unset BOOT_MONITOR ;;
    local)
        # An entry without an image boots from the hard drive: back to the BIOS.
        boot_and_check local $LOCAL_MAC " > 1\. Hard drive" "No bootable device" "!Loading" ;;
    missing)
        boot_and_check missing $MISSING_MAC "Loading missing\.img" "the image file cannot be opened" "!FILE:" ;;
    bare)
        boot_and_check bare $BARE_MAC "Loading bare\.img" "not a boot image with a header" "!FILE:" ;;
    direct)
        boot_and_check direct $DIRECT_MAC "This boot image must be started by Ovalgate's network boot program" \
            "!diskette image is drive A:" ;;
    preos)
        boot_and_check preos $PREOS_MAC "Loading preos\.img" "diskette image is drive A: \(read-only" \
            "FILE: $HELLO" ;;
    nwnone)
        boot_and_check nwnone $NWNONE_MAC "Loading nwpxe\.img" "Ovalgate image loader" "PXE API GONE" ;;
    nwundi | nwbase)
        mac=${run^^}_MAC
        boot_and_check $run ${!mac} "Loading nwpxe\.img" "Ovalgate image loader" "PXE API PRESENT" ;;
    int19)
        # Nothing ends this PC: it boots the network round after round. Once
        # its menu has come twice (however busy the machine), it is told to
        # quit.
        export BOOT_MONITOR="$BOOT_ROOT/monitor-int19.sock"
        (for ((i = 0; i < 3000; i++)); do
            [ "$(grep -ac "Ovalgate INT 19h menu" "$BOOT_ROOT/serial-int19.txt" 2>/dev/null)" -ge 2 ] && break
            sleep 0.1
        done
            tell_monitor quit) &
        watcher=$!
        boot_and_check int19 $INT19_MAC " > 1\. Hard drive" "!No bootable device"
        kill $watcher 2>/dev/null
        unset BOOT_MONITOR
        rounds=$(tr -d '\r' <"$BOOT_ROOT/serial-int19.txt" | grep -ac "Ovalgate INT 19h menu")
        if [ "$rounds" -lt 2 ]; then
            say "FAILED: int19 client: the menu came $rounds time(s); INT 19h did not start the boot again"
            failed=1
        fi ;;
    *) fail "unknown run $run" ;;
    esac
done
[ $failed -eq 0 ] || fail "see the client consoles above"
say "PASSED: ${runs[*]}"
