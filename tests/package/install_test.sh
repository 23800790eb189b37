#!/usr/bin/env bash
# The Debian packages as an administrator meets them: made by CPack from the
# package build (the "package" preset), checked by lintian and man, installed
# with apt-get into a fresh minimal Debian 12 root made here with mmdebstrap,
# used by a member of the administrators' group (settings, the services and
# their clients, the desktop servers), attacked by that member, upgraded to
# the same packages made again with a higher release, removed and purged,
# with checks after each step. Services and clients run only inside network
# namespaces this test makes.
#
# usage: install_test.sh CPACK PACKAGE_BUILD_DIR WORK_DIR
# Exit code 77 (skipped): not root, a tool missing, or no package build.
set -euo pipefail

cpack=$1
build=$2
work=$3

skip() {
    echo "SKIPPED: $*"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root (chroot, network namespaces)"
for tool in mmdebstrap lintian ip chroot setcap getcap man dpkg-deb tftp bootpc; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -f "$build/CPackConfig.cmake" ] ||
    skip "no package build in $build (cmake --preset package && cmake --build --preset package; scripts/test does)"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
step() { echo "--- $*"; }

ns="ovgpkg$$"
cli="ovgpkgc$$"
root="$work/root"
umount "$root/proc" 2>/dev/null || true  # left by a run that was killed
rm -rf "$work"
mkdir -p "$work"
cleanup() {
    for n in "$ns" "$cli"; do
        ip netns pids "$n" 2>/dev/null | xargs -r kill -9 2>/dev/null || true
        ip netns del "$n" 2>/dev/null || true
    done
    umount "$root/proc" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The root's own folders, not the test's (which are outside it).
root_env=(env -u XDG_RUNTIME_DIR TMPDIR=/tmp HOME=/root)
in_root() { "${root_env[@]}" chroot "$root" "$@"; }
in_ns() { ip netns exec "$ns" "${root_env[@]}" chroot "$root" "$@"; }

# quiet_apt LABEL COMMAND...: runs apt-get; the maintainer scripts must say
# nothing, so every line that is not apt's or dpkg's own is a failure.
quiet_apt() {
    local label=$1 out rc=0
    shift
    out=$("$@" 2>&1) || rc=$?
    if [ "$rc" -ne 0 ]; then
        echo "$out"
        fail "$label: apt-get ended with $rc"
        return 1
    fi
    local extra
    extra=$(grep -Ev '^(Reading |Building |Note, selecting|The following|Suggested packages|Recommended packages|  |Need to get|After this|Get:|Fetched|Selecting |Preparing |Unpacking |Setting up |Processing triggers|Removing |Purging |Created symlink /etc/systemd/system/multi-user.target.wants/ovalgate.service|\(Reading database|[0-9]+ upgraded|debconf: |WARNING: apt does not|Requesting to save|Use .apt|Calculating|update-alternatives: |dpkg: warning: while removing .* not empty so not removed|$)' <<<"$out" || true)
    [ -z "$extra" ] || fail "$label: the maintainer scripts said: $extra"
}

# mode_is PATH "MODE OWNER GROUP" as stat shows them inside the root.
mode_is() {
    local got
    got=$(in_root stat -c '%a %U %G' "$1" 2>&1) || true
    [ "$got" = "$2" ] || fail "$1: $got, expected $2"
}

value_is() {
    local got
    got=$(in_root ovreg get "HKLM\\Software\\Varnel\\Ovalgate\\$1" "$2" 2>&1) || true
    [ "$got" = "$3" ] || fail "value $1\\$2: '$got', expected '$3'"
}

# record_of NAME: a service's record file (named in lower case).
record_of() { echo "$root/etc/ovalgate/services/$(tr A-Z a-z <<<"$1").conf"; }
# service_pid NAME: the pid the running service's lock file holds.
# runs PID: the process exists and has not ended. An ended service whose
# parent (svcctl, long gone) left it to the machine's first process may stay a
# zombie until that process reaps it; it serves nothing.
runs() { [ -d "/proc/$1" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null; }
service_pid() { { tr -dc 0-9 <"$root/run/ovalgate/$(tr A-Z a-z <<<"$1").pid"; } 2>/dev/null || true; }

step "packages: release 1, and the same build made again as release 2"
"$cpack" --config "$build/CPackConfig.cmake" -B "$work/r1" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log"
    exit 1
}
"$cpack" --config "$build/CPackConfig.cmake" -B "$work/r2" -D CPACK_DEBIAN_PACKAGE_RELEASE=2 >>"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log"
    exit 1
}
headless=$(ls "$work"/r1/ovalgate_*-1_*.deb)
desktop=$(ls "$work"/r1/ovalgate-desktop_*-1_*.deb)
# release2 DEB: the name of the same package as release 2.
release2() {
    local name
    name=$(basename "$1")
    echo "${name/-1_/-2_}"
}
ls "$work/r2/$(release2 "$headless")" "$work/r2/$(release2 "$desktop")" >/dev/null

step "lintian -EvIL +pedantic"
lint=$(lintian -EvIL +pedantic --tag-display-limit 0 "$headless" "$desktop" 2>&1 || true)
bad=$(grep -E '^[EW]: ' <<<"$lint" | grep -v ' initial-upload-closes-no-bugs' || true)
[ -z "$bad" ] || fail "lintian: $bad"

step "man pages"
dpkg-deb -x "$headless" "$work/x"
dpkg-deb -x "$desktop" "$work/x"
for program in "$work"/x/usr/bin/* "$work"/x/usr/libexec/ovalgate/{tftpsvc,bootpservice,pxeservice}; do
    name=$(basename "$program")
    page=$(ls "$work"/x/usr/share/man/man[18]/"$name".[18].gz 2>/dev/null | head -n 1)
    if [ -z "$page" ]; then
        fail "$name has no man page"
        continue
    fi
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
    [ -z "$warnings" ] || fail "man $name: $warnings"
done
MANWIDTH=1000 man -l "$work"/x/usr/share/man/man8/tftpsvc.8.gz 2>/dev/null | tr -s ' \n' ' ' |
    grep -q 'HKLM\\Software\\Varnel\\Ovalgate\\TFTP.*/etc/ovalgate/admin/machine.reg.*ovreg' ||
    fail "man tftpsvc does not say where its settings live and how ovreg changes them"

# OVALGATE_DEBIAN_ROOT_TAR may name a tar that mmdebstrap made before, to try
# the test again without waiting for a new root.
step "a fresh Debian 12 root (mmdebstrap --variant=minbase)"
if [ -n "${OVALGATE_DEBIAN_ROOT_TAR:-}" ]; then
    mkdir -p "$root"
    tar -xf "$OVALGATE_DEBIAN_ROOT_TAR" -C "$root"
else
    mmdebstrap --quiet --variant=minbase bookworm "$root" >"$work/mmdebstrap.log" 2>&1 || {
        cat "$work/mmdebstrap.log"
        exit 1
    }
fi
mount -t proc proc "$root/proc"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/tmp/r1" "$root/tmp/r2"
cp "$work"/r1/*.deb "$root/tmp/r1/"
cp "$work"/r2/*.deb "$root/tmp/r2/"
# A boot image, there before the suite.
mkdir -p "$root/srv/tftp"
head -c 70000 /dev/urandom >"$root/srv/tftp/boot.img"
cp "$root/srv/tftp/boot.img" "$work/boot.img"
export DEBIAN_FRONTEND=noninteractive
# dpkg's output without a terminal of its own: the root has no /dev/pts.
echo 'Dpkg::Use-Pty "0";' >"$root/etc/apt/apt.conf.d/90no-pty"
in_root apt-get update -qq >/dev/null

step "headless install: no Qt"
# What the package needs first (systemd, as apt picks it), whose own scripts
# say what they like; then the package, whose scripts must say nothing.
in_root apt-get install -y systemd >"$work/needs.log" 2>&1 || {
    cat "$work/needs.log"
    exit 1
}
quiet_apt "install ovalgate" in_root apt-get install -y "/tmp/r1/$(basename "$headless")"
qt=$(in_root dpkg-query -W -f '${Package}\n' | grep -E '^libqt6|^qt6' || true)
[ -z "$qt" ] || fail "the headless install pulled Qt: $qt"
# getfacl, to read the folders' ACLs.
in_root apt-get install -y acl >"$work/acl.log" 2>&1 || {
    cat "$work/acl.log"
    exit 1
}

# acl_is PATH ENTRIES: the folder's access and default ACL entries (getfacl,
# one line, without comments).
acl_is() {
    local got
    got=$(in_root getfacl -cp "$1" 2>&1 | grep -v '^$' | tr '\n' ' ')
    [ "$got" = "$2" ] || fail "$1: ACL '$got', expected '$2'"
}

step "group, account, folders, first settings, records"
in_root getent group ovalgate >/dev/null || fail "no group ovalgate"
in_root getent passwd _ovalgate >/dev/null || fail "no account _ovalgate"
mode_is /etc/ovalgate "755 root root"
mode_is /etc/ovalgate/admin "2775 root ovalgate"
mode_is /etc/ovalgate/admin/machine.reg "664 root ovalgate"
mode_is /etc/ovalgate/admin/machine.reg.lock "660 root ovalgate"
mode_is /run/ovalgate "755 root root"
mode_is /run/ovalgate/admin "2775 root ovalgate"
mode_is /run/ovalgate/admin/volatile.reg.lock "660 root ovalgate"
mode_is /var/lib/ovalgate "755 root root"
mode_is /var/log/ovalgate "2775 root ovalgate"
mode_is /var/lib/ovalgate/tftp-received "2770 root ovalgate"
shared="user::rwx user:_ovalgate:rwx group::rwx mask::rwx"
acl_is /var/log/ovalgate "$shared other::r-x default:user::rwx default:user:_ovalgate:rwx default:group::rwx default:mask::rwx default:other::r-x "
acl_is /var/lib/ovalgate/tftp-received "$shared other::--- default:user::rwx default:user:_ovalgate:rwx default:group::rwx default:mask::rwx default:other::--- "
for key in BOOTP PXE TFTP; do value_is "$key" Path /var/log/ovalgate/; done
value_is TFTP fTransmitFilesSecureMode 1
value_is TFTP szTransmitFilesDirectory /srv/tftp/
value_is TFTP fReceiveFilesSecureMode 1
value_is TFTP szReceiveFilesDirectory /var/lib/ovalgate/tftp-received/
value_is TFTP fOverwriteIfExit 0
recorded=$(in_root svcctl list | cut -f1 | sort | tr '\n' ' ')
[ "$recorded" = "VarnelBOOTP VarnelPXE VarnelTFTP " ] || fail "records: $recorded"
# Each service under the services' account, keeping exactly what it needs.
for rec in VarnelBOOTP:cap_net_bind_service,cap_net_admin,cap_net_raw VarnelPXE:cap_net_bind_service,cap_net_admin,cap_net_raw \
    VarnelTFTP:cap_net_bind_service; do
    shown=$(in_root svcctl query "${rec%%:*}" | grep -E '^(ACCOUNT|CAPABILITIES):' | tr '\n' ' ')
    [ "$shown" = "ACCOUNT: _ovalgate CAPABILITIES: ${rec#*:} " ] || fail "${rec%%:*}: $shown"
done
if in_root sh -c 'command -v deb-systemd-helper' >/dev/null; then
    [ -L "$root/etc/systemd/system/multi-user.target.wants/ovalgate.service" ] || fail "ovalgate.service is not enabled"
fi

step "the boot unit fails when a service does not start"
grep -qx 'ExecStart=/usr/bin/svcctl start-auto' "$root/usr/lib/systemd/system/ovalgate.service" ||
    fail "ovalgate.service does not fail with svcctl start-auto"
in_root svcctl create OvgBroken --binary /bin/false --start auto >/dev/null
ip netns add "$ns"
ip netns exec "$ns" ip link set lo up
if in_ns svcctl start-auto >/dev/null 2>&1; then fail "svcctl start-auto succeeded although a service did not start"; fi
in_root svcctl delete OvgBroken >/dev/null

step "desktop install"
# Qt and what it brings first, whose own scripts say what they like; then
# the package, whose scripts must say nothing.
needs=$(dpkg-deb -f "$desktop" Depends | tr ',' '\n' | sed 's/(.*)//; s/|.*//' | grep -v '^ *ovalgate *$' | xargs)
in_root apt-get install -y --no-install-recommends $needs >"$work/needs.log" 2>&1 || {
    cat "$work/needs.log"
    exit 1
}
[ "$(dpkg-deb -f "$desktop" Recommends)" = xdg-utils ] || fail "ovalgate-desktop does not recommend xdg-utils"
quiet_apt "install ovalgate-desktop" in_root apt-get install -y --no-install-recommends "/tmp/r1/$(basename "$desktop")"
netbind=/usr/libexec/ovalgate/netbind
[ -f "$root$netbind" ] || fail "the desktop package has no $netbind"
mode_is "$netbind" "750 root ovalgate"
caps=$(getcap "$root$netbind")
[[ "$caps" == *"cap_net_bind_service,cap_net_admin,cap_net_raw=ep" ]] || fail "netbind: capabilities '$caps'"
in_root dpkg-statoverride --list "$netbind" >/dev/null || fail "netbind: no statoverride"
for program in bootp pxedesk tftpdesk; do
    [ -z "$(getcap "$root/usr/bin/$program")" ] || fail "$program carries capabilities"
done

# ---- an administrator: a member of the group, as the README adds one ----
in_root useradd --create-home --shell /bin/sh alice
in_root usermod -a -G ovalgate alice
in_root setpriv --reuid=alice --regid=alice --init-groups mkdir -m 0700 /home/alice/rt
as_member() { in_root setpriv --reuid=alice --regid=alice --init-groups env HOME=/home/alice USER=alice "$@"; }
# desktop_start PROGRAM: a desktop program of alice's, offscreen, in the
# server namespace; its own pid goes to $desk (each command execs the next).
desktop_start() {
    ip netns exec "$ns" chroot "$root" setpriv --reuid=alice --regid=alice --init-groups \
        env HOME=/home/alice USER=alice QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/home/alice/rt "$1" \
        >"$work/$1.out" 2>&1 &
    desk=$!
}
member_set() { as_member ovreg set "HKLM\\Software\\Varnel\\Ovalgate\\$1" "$2" "$3" "$4" >/dev/null || fail "alice cannot set $1\\$2"; }

# The test network: the server namespace $ns and a client namespace joined
# by a veth pair; the server side has 192.0.2.1.
ip link add ovgp$$a type veth peer name ovgp$$b
ip netns add "$cli"
ip link set ovgp$$a netns "$ns"
ip link set ovgp$$b netns "$cli"
ip -n "$ns" link set ovgp$$a name eth0
ip -n "$cli" link set ovgp$$b name eth0
ip -n "$ns" addr add 192.0.2.1/24 dev eth0
ip -n "$ns" link set eth0 up
ip -n "$cli" link set lo up
ip -n "$cli" link set eth0 address 02:00:c0:00:02:33
ip -n "$cli" link set eth0 up
ip -n "$cli" route add default dev eth0

. "$(dirname "${BASH_SOURCE[0]}")/../lib/udp_wait.sh"
# port_free PORT: nothing listens on UDP PORT in the server namespace any
# more (a desktop server that ended, and its helper, have let it go).
port_free() {
    wait_udp_free "$ns" "$1" 10 || fail "port $1 is still taken: $(ip netns exec "$ns" ss -Hulnp "sport = :$1")"
}
# tftp_in ARGS...: the machine's tftp-hpa client, inside the server namespace.
tftp_in() { ip netns exec "$ns" timeout 20 tftp -m binary 127.0.0.1 -c "$@" >>"$work/tftp.log" 2>&1 || true; }

step "the installed VarnelTFTP, started by root: serves /srv/tftp, refuses the rest"
member_set TFTP fLogToFile dword 1
member_set TFTP szLogFilesDirectory sz /var/log/ovalgate/
in_ns svcctl start VarnelTFTP >/dev/null || fail "VarnelTFTP did not start"
wait_udp "$ns" 69 10 || fail "VarnelTFTP does not listen on 69"
tftp_in get boot.img "$work/got.img"
cmp -s "$work/got.img" "$work/boot.img" || fail "boot.img from /srv/tftp is not served byte-identical"
tftp_in get /etc/passwd "$work/passwd"
! cmp -s "$work/passwd" "$root/etc/passwd" || fail "VarnelTFTP served /etc/passwd"
echo attack >"$work/attack"
tftp_in put "$work/attack" /tmp/x
[ ! -e "$root/tmp/x" ] || fail "an upload named /tmp/x was stored in /tmp"
head -c 3000 /dev/urandom >"$work/up1"
tftp_in put "$work/up1" up1.bin
received=/var/lib/ovalgate/tftp-received
cmp -s "$root$received/up1.bin" "$work/up1" || fail "an upload of up1.bin is not in the receive folder: $(ls -la "$root$received")"
before=$(service_pid VarnelTFTP)
[ -n "$before" ] && runs "$before" || fail "VarnelTFTP runs with no pid"

step "two administrators share the TFTP log tftpdesk's Settings turns on, and a bootptab made with tabwright"
# What one administrator makes in the shared folders, the other and the
# services' account may write: the TFTP log alice's tftpdesk makes when she
# turns it on (VarnelTFTP then logs into it, and bob's tftpdesk opens it),
# and the bootptab alice's tabwright makes (bob edits it in place). The
# dialogs are driven as a user drives them, by keys, on an X server of the
# test's own in the server namespace (its socket is an abstract one there).
in_root useradd --create-home --shell /bin/sh bob
in_root usermod -a -G ovalgate bob
in_root setpriv --reuid=bob --regid=bob --init-groups mkdir -m 0700 /home/bob/rt
# user_start USER PLATFORM PROGRAM: USER's desktop program in the server
# namespace, on the test's X server (xcb) or offscreen; its pid goes to $desk.
user_start() {
    ip netns exec "$ns" chroot "$root" setpriv --reuid="$1" --regid="$1" --init-groups \
        env HOME="/home/$1" USER="$1" QT_QPA_PLATFORM="$2" DISPLAY=":${display:-}" XDG_RUNTIME_DIR="/home/$1/rt" "$3" \
        >"$work/$1-$3.out" 2>&1 &
    desk=$!
}
desk_end() {
    kill -TERM "$desk" 2>/dev/null || true
    wait "$desk" 2>/dev/null || true
}
# xdo ARGS...: xdotool on the test's X server; a failure is said and left to
# the checks (a search that finds nothing prints nothing).
xdo() { ip netns exec "$ns" env DISPLAY=":$display" timeout 30 xdotool "$@" || echo "xdotool $*: failed" >&2; }
# until_true SECONDS COMMAND...: waits for COMMAND to succeed, at most SECONDS.
until_true() {
    local tries=$(($1 * 10))
    shift
    while ! "$@"; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.1
    done
}
for folder in /etc/ovalgate/admin /run/ovalgate/admin; do
    acl_is $folder "user::rwx group::rwx other::r-x default:user::rwx default:group::rwx default:mask::rwx default:other::r-x "
done
in_ns svcctl stop VarnelTFTP >/dev/null || fail "VarnelTFTP did not stop"
member_set TFTP fLogToFile dword 0
tftplog=/var/log/ovalgate/Varnel-TFTP.LOG
bootptab=/etc/ovalgate/admin/bootptab
rm -f "$root$tftplog" "$root$bootptab"
display=
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
    ip netns exec "$ns" Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb=$!
    until_true 30 test -s "$work/display" && display=$(cat "$work/display")
fi
if [ -z "$display" ]; then
    fail "no X server for the desktop programs' dialogs (Xvfb and xdotool: scripts/setup installs them)"
else
    # alice: Options > Settings, "Enable log file", OK. A check box's
    # accelerator clicks it a moment later (Qt animates the click), so the
    # keys go at a typist's pace, slower at each try, until the setting is
    # stored.
    user_start alice xcb tftpdesk
    logging_on() { [ "$(in_root ovreg get 'HKLM\Software\Varnel\Ovalgate\TFTP' fLogToFile 2>&1)" = 1 ]; }
    turn_log_on() {
        local sheet
        xdo windowfocus --sync "$wid"
        xdo key alt+o s
        sheet=$(xdo search --sync --onlyvisible --name '^Settings$' | head -n 1)
        [ -n "$sheet" ] || return 1
        xdo windowfocus --sync "$sheet"
        xdo key --delay "$1" alt+e Return
        until_true 10 logging_on
    }
    wid=$(xdo search --sync --onlyvisible --pid "$desk" | head -n 1)
    if [ -n "$wid" ]; then
        for pace in 200 500 1000 2000 fail; do
            [ "$pace" != fail ] || fail "tftpdesk's Settings did not turn the log on: $(cat "$work/alice-tftpdesk.out")"
            [ "$pace" = fail ] || ! turn_log_on "$pace" || break
        done
    else
        fail "tftpdesk shows no window: $(cat "$work/alice-tftpdesk.out")"
    fi
    desk_end
    port_free 69
    [ -f "$root$tftplog" ] || fail "tftpdesk's Settings made no $tftplog"
    mode_is "$tftplog" "664 alice ovalgate"
    # The service writes its transfers into it.
    in_ns svcctl start VarnelTFTP >/dev/null || fail "VarnelTFTP did not start"
    wait_udp "$ns" 69 10
    tftp_in get boot.img "$work/got.img"
    logged() { [ "$(grep -c 'boot.img' "$root$tftplog" 2>/dev/null)" -ge "$1" ]; }
    until_true 20 logged 1 || fail "VarnelTFTP wrote no transfer into the log alice's tftpdesk made: $(ls -l "$root$tftplog")"
    in_ns svcctl stop VarnelTFTP >/dev/null || fail "VarnelTFTP did not stop"
    served=$(grep -c 'boot.img' "$root$tftplog" 2>/dev/null || true)
    served=${served:-0}
    # bob's tftpdesk opens it and logs there too.
    user_start bob offscreen tftpdesk
    if wait_udp "$ns" 69 10; then
        tftp_in get boot.img "$work/got.img"
        until_true 20 logged $((served + 1)) || fail "bob's tftpdesk wrote no transfer into the shared log: $(cat "$work/bob-tftpdesk.out")"
    else
        fail "bob's tftpdesk does not listen: $(cat "$work/bob-tftpdesk.out")"
    fi
    desk_end
    port_free 69
    ! grep -qi 'error occurred' "$work/bob-tftpdesk.out" || fail "bob's tftpdesk said: $(cat "$work/bob-tftpdesk.out")"
    # alice: tabwright's first start (a new file), then Save As the bootptab.
    user_start alice xcb tabwright
    if [ -n "$(xdo search --sync --onlyvisible --name '^Varnel Tabwright$')" ]; then
        xdo key Return
        wid=$(xdo search --sync --onlyvisible --name '^Tabwright - ' | head -n 1)
        xdo windowfocus --sync "$wid"
        xdo key ctrl+s
        [ -n "$(xdo search --sync --onlyvisible --name '^Save As$')" ] || fail "tabwright's Save As did not open"
        xdo type --delay 20 "$bootptab"
        xdo key Return
        until_true 30 test -f "$root$bootptab" || fail "tabwright saved no $bootptab: $(cat "$work/alice-tabwright.out")"
        # A new file without entries holds nothing: no empty lines at its top.
        [ ! -s "$root$bootptab" ] || fail "tabwright's new $bootptab is not empty: $(od -c "$root$bootptab" | head -n 3)"
    else
        fail "tabwright shows no first-start dialog: $(cat "$work/alice-tabwright.out")"
    fi
    desk_end
    mode_is "$bootptab" "664 alice ovalgate"
    inode=$(stat -c %i "$root$bootptab")
    in_root setpriv --reuid=bob --regid=bob --init-groups sh -c "echo 'pc9:ha=0200C0000299:ip=192.0.2.59:' >>$bootptab" ||
        fail "bob cannot edit the bootptab alice made"
    [ "$(stat -c %i "$root$bootptab")" = "$inode" ] && grep -q '^pc9:' "$root$bootptab" ||
        fail "bob's edit did not reach the bootptab in place"
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
fi
in_ns svcctl start VarnelTFTP >/dev/null || fail "VarnelTFTP did not start again"
wait_udp "$ns" 69 10

step "the installed bootpservice answers bootpc from the administrator's bootptab"
as_member sh -c 'echo "pc1:ha=0200C0000233:ip=192.0.2.51:sm=255.255.255.0:bf=boot.img:" >/etc/ovalgate/admin/bootptab'
member_set BOOTP "Data file" sz /etc/ovalgate/admin/bootptab
member_set BOOTP Logging sz Yes
member_set BOOTP Adapter0 binary c0,00,02,01
# bootp_asks LABEL: Debian's bootpc in the client namespace gets pc1's address.
bootp_asks() {
    ip netns exec "$cli" timeout 30 bootpc --dev eth0 --returniffail --serverbcast >"$work/bootpc.out" 2>&1 || true
    grep -q "^IPADDR='\{0,1\}192.0.2.51'\{0,1\}$" "$work/bootpc.out" || fail "$1: bootpc got no address: $(cat "$work/bootpc.out")"
}
bootplog=/var/log/ovalgate/Varnel-BOOTP.log
# bootp_desktop LABEL: the desktop bootp run by alice (offscreen, port 67
# through the installed helper) answers bootpc once.
bootp_desktop() {
    desktop_start bootp
    if wait_udp "$ns" 67 10; then bootp_asks "$1"; else fail "$1: bootp does not listen: $(cat "$work/bootp.out")"; fi
    kill -TERM "$desk" 2>/dev/null || true
    wait "$desk" 2>/dev/null || true
    port_free 67
}
lines() { grep -c '0200C0000233' "$root$bootplog" 2>/dev/null || echo 0; }
bootp_desktop "desktop bootp, first run"
first=$(lines)
[ "$first" -ge 1 ] || fail "the desktop bootp wrote no line to $bootplog"
in_ns svcctl start VarnelBOOTP >/dev/null || fail "VarnelBOOTP did not start"
wait_udp "$ns" 67 10 && bootp_asks "bootpservice"
in_ns svcctl stop VarnelBOOTP >/dev/null || fail "VarnelBOOTP did not stop"
second=$(lines)
[ "$second" -gt "$first" ] || fail "bootpservice wrote no line to the log bootp made"
bootp_desktop "desktop bootp, after the service"
[ "$(lines)" -gt "$second" ] || fail "bootp wrote no line to the log the service wrote"

step "tftpdesk receives into the installed receive folder, then the service does too"
in_ns svcctl stop VarnelTFTP >/dev/null || fail "VarnelTFTP did not stop"
desktop_start tftpdesk
if wait_udp "$ns" 69 10; then
    head -c 2000 /dev/urandom >"$work/up2"
    tftp_in put "$work/up2" desk.bin
    cmp -s "$root$received/desk.bin" "$work/up2" || fail "tftpdesk did not store desk.bin: $(cat "$work/tftpdesk.out")"
else
    fail "tftpdesk does not listen: $(cat "$work/tftpdesk.out")"
fi
kill -TERM "$desk" 2>/dev/null || true
wait "$desk" 2>/dev/null || true
port_free 69
in_ns svcctl start VarnelTFTP >/dev/null || fail "VarnelTFTP did not start again"
wait_udp "$ns" 69 10
tftp_in put "$work/up1" svc.bin
cmp -s "$root$received/svc.bin" "$work/up1" || fail "VarnelTFTP did not store svc.bin"
# Each can read and write what the other made.
as_member sh -c "cat $received/svc.bin >/dev/null && : >>$received/svc.bin" || fail "alice cannot read and write the service's upload"
in_root setpriv --reuid=_ovalgate --regid=_ovalgate --init-groups sh -c "cat $received/desk.bin >/dev/null && : >>$received/desk.bin" ||
    fail "_ovalgate cannot read and write tftpdesk's upload"
before=$(service_pid VarnelTFTP)

step "TFTP settings missing (each secure value, then the key, deleted by a member; then the hive removed): the shipped settings, secure; a value stored unreadable stops it"
# served_safely LABEL: the installed VarnelTFTP started by root serves a
# /srv/tftp file, refuses /etc/passwd, and stores no upload outside the
# receive folder; then it stops.
served_safely() {
    in_ns svcctl start VarnelTFTP >/dev/null || fail "$1: VarnelTFTP did not start"
    wait_udp "$ns" 69 10 || fail "$1: VarnelTFTP does not listen on 69"
    rm -f "$work/got.img" "$work/passwd"
    tftp_in get boot.img "$work/got.img"
    cmp -s "$work/got.img" "$work/boot.img" || fail "$1: boot.img from /srv/tftp is not served byte-identical"
    tftp_in get /etc/passwd "$work/passwd"
    ! cmp -s "$work/passwd" "$root/etc/passwd" || fail "$1: VarnelTFTP served /etc/passwd"
    : >"$work/missing.stamp"
    for name in /tmp/missing.bin /var/tmp/missing.bin /var/log/ovalgate/missing.bin missing.bin; do
        tftp_in put "$work/attack" "$name"
    done
    outside=$(find "$root" -xdev -name 'missing.bin' -newer "$work/missing.stamp" ! -path "$root$received/*" 2>/dev/null)
    [ -z "$outside" ] || fail "$1: uploads stored outside the receive folder: $outside"
    [ -e "$root$received/missing.bin" ] || fail "$1: missing.bin was not stored in the receive folder"
    in_ns svcctl stop VarnelTFTP >/dev/null || fail "$1: VarnelTFTP did not stop"
    as_member rm -f "$received/missing.bin"
}
in_ns svcctl stop VarnelTFTP >/dev/null || fail "VarnelTFTP did not stop"
cp -p "$root/etc/ovalgate/admin/machine.reg" "$work/kept.reg"
# One value at a time: each reads as shipped, not as built in (secure mode
# off, the folder "/").
for name in fTransmitFilesSecureMode szTransmitFilesDirectory fReceiveFilesSecureMode szReceiveFilesDirectory; do
    as_member ovreg delete 'HKLM\Software\Varnel\Ovalgate\TFTP' "$name" || fail "alice could not delete $name"
    served_safely "no $name"
    cp -p "$work/kept.reg" "$root/etc/ovalgate/admin/machine.reg"
done
as_member ovreg delete 'HKLM\Software\Varnel\Ovalgate\TFTP' || fail "alice could not delete the TFTP key"
served_safely "no TFTP key"
rm -f "$root/etc/ovalgate/admin/machine.reg"
served_safely "no hive"
# A value that is there but cannot be read is not a missing one: a secure
# mode stored as a string stops the service (1012) rather than read as off
# or as shipped.
cp -p "$work/kept.reg" "$root/etc/ovalgate/admin/machine.reg"
as_member ovreg set 'HKLM\Software\Varnel\Ovalgate\TFTP' fTransmitFilesSecureMode sz enabled >/dev/null ||
    fail "alice could not store fTransmitFilesSecureMode as a string"
! in_ns svcctl start VarnelTFTP >"$work/unreadable.log" 2>&1 ||
    fail "VarnelTFTP started on a secure mode stored as a string"
grep -q 'exit code 1012' "$work/unreadable.log" || fail "VarnelTFTP stopped otherwise: $(cat "$work/unreadable.log")"
# The administrator's settings come back as they were.
cp -p "$work/kept.reg" "$root/etc/ovalgate/admin/machine.reg"
value_is TFTP fReceiveFilesSecureMode 1
in_ns svcctl start VarnelTFTP >/dev/null || fail "VarnelTFTP did not start on its settings again"
wait_udp "$ns" 69 10 || fail "VarnelTFTP does not listen on 69 again"
before=$(service_pid VarnelTFTP)

step "a member's links at every name of the group's folders, then configure again"
# Files of root's that a link may lead to, and names that must not appear.
echo canary >"$root/root/canary"
chmod 0600 "$root/root/canary"
targets="/etc/shadow /root/canary /etc/ld.so.preload.planted"
print_targets() {
    local t
    for t in /etc/shadow /root/canary; do in_root sh -c "stat -c '%n %u %g %a %s' $t; sha256sum $t"; done
    in_root sh -c 'ls -d /etc/ld.so.preload.planted /root/planted-* 2>&1' || true
}
print_targets >"$work/targets.before"
folders="/etc/ovalgate/admin /run/ovalgate/admin /var/log/ovalgate $received"
names="machine.reg machine.reg.lock volatile.reg volatile.reg.lock bootptab Varnel-BOOTP.log Varnel-PXE.log Varnel-TFTPS.LOG"
# What lies there now is kept aside under another name, and put back after.
for folder in $folders; do
    as_member sh -c "cd $folder && for f in \$(ls -A); do mv \"\$f\" \"\$f.kept\"; done"
done
for round in dangling existing; do
    for folder in $folders; do
        for name in $names $(ls -A "$root$folder" | sed -n 's/\.kept$//p'); do
            if [ "$round" = dangling ]; then target=/root/planted-$name; else target=/etc/shadow; fi
            as_member sh -c "rm -f '$folder/$name' && ln -s '$target' '$folder/$name'" ||
                fail "alice could not plant a link at $folder/$name"
        done
    done
    in_ns dpkg-reconfigure ovalgate >"$work/reconfigure.log" 2>&1 || true
    in_ns dpkg-reconfigure ovalgate-desktop >>"$work/reconfigure.log" 2>&1 || true
    print_targets >"$work/targets.after"
    diff "$work/targets.before" "$work/targets.after" >/dev/null ||
        fail "links planted ($round): root's files changed: $(diff "$work/targets.before" "$work/targets.after")"
    grep -q 'is not a regular file' "$work/reconfigure.log" || fail "configure did not say that it refused the links ($round)"
done
# Nothing of the member's runs as root.
for pid in $(ps -e -o pid= -o uid= | awk '$2 == 0 { print $1 }'); do
    [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ] || continue
    fail "a process runs as root in the install root: $(ps -o args= -p "$pid")"
done
# The member takes the links away and puts the files back.
for folder in $folders; do
    as_member sh -c "cd $folder && find . -maxdepth 1 -type l -delete && for f in *.kept; do [ ! -e \"\$f\" ] || mv \"\$f\" \"\${f%.kept}\"; done"
done
in_root systemd-tmpfiles --create /usr/lib/tmpfiles.d/ovalgate.conf || fail "tmpfiles did not make the files again"
value_is TFTP fReceiveFilesSecureMode 1
# The configure restarted the running service while the links were there;
# it may have stopped on them (its log file), so it starts again now.
pid=$(service_pid VarnelTFTP)
if [ -z "$pid" ] || ! runs "$pid"; then
    in_ns svcctl start VarnelTFTP >/dev/null || fail "VarnelTFTP did not start after the links were gone"
fi

step "upgrade to release 2 with the TFTP key deleted: the running service starts again, the key stays missing"
before=$(service_pid VarnelTFTP)
# As a hive from before the pace shipped would be (no record that it was
# added), with the key deleted by a member: the upgrade must not make a key
# holding the pace alone.
cp -p "$root/etc/ovalgate/admin/machine.reg" "$work/before-upgrade.reg"
rm -f "$root/var/lib/ovalgate/tftp-pace"
as_member ovreg delete 'HKLM\Software\Varnel\Ovalgate\TFTP' || fail "alice could not delete the TFTP key"
quiet_apt "upgrade" in_ns apt-get install -y --no-install-recommends "/tmp/r2/$(release2 "$headless")" "/tmp/r2/$(release2 "$desktop")"
rc=0
in_root ovreg list 'HKLM\Software\Varnel\Ovalgate\TFTP' >"$work/upgraded-key" 2>&1 || rc=$?
[ "$rc" = 1 ] || fail "the upgrade made the deleted TFTP key again: $(cat "$work/upgraded-key")"
rm -f "$work/passwd"
wait_udp "$ns" 69 10 || fail "VarnelTFTP does not listen on 69 after the upgrade"
tftp_in get /etc/passwd "$work/passwd"
! cmp -s "$work/passwd" "$root/etc/passwd" || fail "VarnelTFTP served /etc/passwd after the upgrade without its key"
# The administrator's settings come back as they were.
cp -p "$work/before-upgrade.reg" "$root/etc/ovalgate/admin/machine.reg"
[ "$(in_root dpkg-query -W -f '${Version}' ovalgate)" = "$(in_root dpkg-query -W -f '${Version}' ovalgate-desktop)" ] ||
    fail "the packages' versions differ after the upgrade"
after=$(service_pid VarnelTFTP)
if [ -z "$after" ] || ! runs "$after"; then
    fail "VarnelTFTP does not run after the upgrade"
else
    [ "$after" != "$before" ] || fail "VarnelTFTP was not started again"
    exe=$(readlink "/proc/$after/exe")
    [[ "$exe" == */usr/libexec/ovalgate/tftpsvc ]] || fail "VarnelTFTP runs $exe"
    [ "$(ip netns identify "$after")" = "$ns" ] || fail "VarnelTFTP left the test's namespace"
    uid=$(awk '/^Uid:/ { print $2 }' "/proc/$after/status")
    [ "$uid" = "$(in_root id -u _ovalgate)" ] || fail "VarnelTFTP runs as uid $uid, not as _ovalgate"
fi
[ -z "$before" ] || ! runs "$before" || fail "the old VarnelTFTP still runs: $(ps -o stat=,ppid=,user=,args= -p "$before")"
for other in VarnelBOOTP VarnelPXE; do
    [ -z "$(service_pid "$other")" ] || fail "$other runs after the upgrade, but did not before"
done
value_is TFTP szLogFilesDirectory /var/log/ovalgate/
mode_is "$netbind" "750 root ovalgate"

step "with policy-rc.d saying no, an upgrade starts nothing, and says nothing"
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 0755 "$root/usr/sbin/policy-rc.d"
quiet_apt "upgrade under policy-rc.d" in_ns apt-get install -y --reinstall --no-install-recommends \
    "/tmp/r2/$(release2 "$headless")"
if [ -z "$after" ]; then
    fail "no service ran before the upgrade under policy-rc.d"
else
    [ "$(service_pid VarnelTFTP)" = "$after" ] && runs "$after" || fail "VarnelTFTP was started again although policy-rc.d said no"
fi
rm -f "$root/usr/sbin/policy-rc.d"

step "the TFTP pace as shipped; a hive from before it gets the value it lacks, once"
value_is TFTP wMaxTransmits 10
value_is TFTP wTimeout 10
# As a version before it left the hive: no wMaxTransmits, no record that the
# pace was added; the administrator's own wTimeout stays.
rm -f "$root/var/lib/ovalgate/tftp-pace"
as_member ovreg delete 'HKLM\Software\Varnel\Ovalgate\TFTP' wMaxTransmits || fail "alice cannot delete wMaxTransmits"
member_set TFTP wTimeout dword 20
in_ns dpkg-reconfigure ovalgate >"$work/reconfigure.log" 2>&1 || fail "configure failed: $(cat "$work/reconfigure.log")"
! grep -q '^ovalgate:' "$work/reconfigure.log" || fail "configure said: $(cat "$work/reconfigure.log")"
value_is TFTP wMaxTransmits 10
value_is TFTP wTimeout 20
as_member ovreg delete 'HKLM\Software\Varnel\Ovalgate\TFTP' wMaxTransmits
in_ns dpkg-reconfigure ovalgate >/dev/null 2>&1 || fail "configure failed"
! in_root ovreg get 'HKLM\Software\Varnel\Ovalgate\TFTP' wMaxTransmits >/dev/null 2>&1 ||
    fail "wMaxTransmits, deleted by the administrator, was added again"
member_set TFTP wMaxTransmits dword 10
member_set TFTP wTimeout dword 10

step "an install of the layout before the administrators' folders is moved"
in_ns svcctl stop VarnelTFTP >/dev/null || fail "VarnelTFTP did not stop"
member_set TFTP szMarker sz moved
cp "$root/etc/ovalgate/admin/machine.reg" "$work/old.reg"
cp "$root/etc/ovalgate/admin/bootptab" "$work/bootptab"
rm -rf "$root/etc/ovalgate/admin" "$root/run/ovalgate/admin"
cp "$work/old.reg" "$root/etc/ovalgate/machine.reg"
: >"$root/etc/ovalgate/machine.reg.lock"
: >"$root/run/ovalgate/volatile.reg.lock"
in_root chown root:ovalgate /etc/ovalgate /run/ovalgate /etc/ovalgate/machine.reg /etc/ovalgate/machine.reg.lock
chmod 2775 "$root/etc/ovalgate" "$root/run/ovalgate"
# A member's link where the new folder goes, and a records folder of her own
# in place of root's.
as_member ln -s /root /etc/ovalgate/admin
as_member sh -c 'mv /etc/ovalgate/services /etc/ovalgate/services.orig && mkdir /etc/ovalgate/services &&
    printf "[Service]\nName=Evil\nBinary=/tmp/evil\n" >/etc/ovalgate/services/evil.conf'
in_ns dpkg-reconfigure ovalgate >"$work/reconfigure.log" 2>&1 || fail "configure of the old layout failed: $(cat "$work/reconfigure.log")"
mode_is /etc/ovalgate "755 root root"
mode_is /run/ovalgate "755 root root"
mode_is /etc/ovalgate/admin "2775 root ovalgate"
mode_is /etc/ovalgate/admin/machine.reg "664 root ovalgate"
mode_is /root "700 root root"
value_is TFTP szMarker moved
mode_is /etc/ovalgate/services "755 root root"
ls -d "$root"/etc/ovalgate/services.untrusted.* >/dev/null 2>&1 || fail "the member's records folder was not moved aside"
grep -q "services was not root's alone" "$work/reconfigure.log" || fail "the configure did not say it moved the records folder"
in_ns svcctl query VarnelTFTP >/dev/null || fail "VarnelTFTP was not recorded again"
! in_ns svcctl query Evil >/dev/null 2>&1 || fail "the member's record is listed"
rm -rf "$root/etc/ovalgate/services.orig"  # root's old folder, which the member had moved
[ ! -e "$root/etc/ovalgate/machine.reg" ] && [ ! -e "$root/run/ovalgate/volatile.reg.lock" ] ||
    fail "the old hive or its locks stayed: $(ls -la "$root/etc/ovalgate" "$root/run/ovalgate")"
as_member sh -c "cat >/etc/ovalgate/admin/bootptab" <"$work/bootptab" || fail "alice cannot write the new folder"

step "remove: services stop, settings and records stay"
in_ns svcctl start VarnelTFTP >/dev/null || fail "VarnelTFTP did not start"
after=$(service_pid VarnelTFTP)
quiet_apt "remove" in_ns apt-get remove -y ovalgate-desktop ovalgate
[ -z "$after" ] || ! runs "$after" || fail "VarnelTFTP still runs after remove: $(ps -o stat=,ppid=,user=,args= -p "$after")"
[ -f "$(record_of VarnelTFTP)" ] || fail "remove took the service records"
grep -q 'szMarker' "$root/etc/ovalgate/admin/machine.reg" || fail "remove took the settings"
[ -d "$root/var/log/ovalgate" ] || fail "remove took the log folder"

step "installed again after the remove: the helper has its capabilities again"
# dpkg keeps the statoverride of a removed package; the new install finds it.
quiet_apt "install after remove" in_ns apt-get install -y --no-install-recommends \
    "/tmp/r2/$(release2 "$headless")" "/tmp/r2/$(release2 "$desktop")"
mode_is "$netbind" "750 root ovalgate"
caps=$(getcap "$root$netbind")
[[ "$caps" == *"cap_net_bind_service,cap_net_admin,cap_net_raw=ep" ]] || fail "netbind after remove and install: capabilities '$caps'"

step "purge: nothing of the suite under /etc, /var and /run but what others made; the account stays"
quiet_apt "purge" in_ns apt-get purge -y ovalgate-desktop ovalgate
left=$(cd "$root" && find etc var run -path '*ovalgate*' ! -path etc/ovalgate ! -path etc/ovalgate/admin \
    ! -path etc/ovalgate/admin/bootptab ! -path var/lib/ovalgate ! -path "var/lib/ovalgate/tftp-received*" 2>/dev/null || true)
[ -z "$left" ] || fail "purge left: $left"
[ -f "$root/etc/ovalgate/admin/bootptab" ] || fail "purge took the bootptab"
[ -f "$root$received/up1.bin" ] || fail "purge took the received files"
cmp -s "$root/srv/tftp/boot.img" "$work/boot.img" || fail "purge took or changed the image under /srv/tftp"
[ -z "$(in_root dpkg-statoverride --list "$netbind")" ] || fail "purge left the statoverride of netbind"
in_root getent group ovalgate >/dev/null || fail "purge removed the group ovalgate"
in_root getent passwd _ovalgate >/dev/null || fail "purge removed the account _ovalgate"
in_root useradd --system --user-group --no-create-home other
owned=$(in_root find / -xdev \( -user other -o -group other \) -print 2>/dev/null | head -n 5)
[ -z "$owned" ] || fail "a new system account owns files of the suite: $owned"

if [ "$failures" -ne 0 ]; then
    echo "$failures checks failed"
    exit 1
fi
echo "all checks passed"
