#!/usr/bin/env bash
# The Debian packages as an administrator meets them: made by CPack from the
# package build (the "package" preset), checked by lintian and man, installed
# with apt-get into a fresh minimal Debian 12 root made here with mmdebstrap,
# then upgraded to the same packages made again with a higher release,
# removed and purged, with checks after each step. A service runs only inside
# a network namespace this test makes.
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
for tool in mmdebstrap lintian ip chroot setcap getcap man dpkg-deb; do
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
root="$work/root"
umount "$root/proc" 2>/dev/null || true  # left by a run that was killed
rm -rf "$work"
mkdir -p "$work"
cleanup() {
    ip netns pids "$ns" 2>/dev/null | xargs -r kill -9 2>/dev/null || true
    ip netns del "$ns" 2>/dev/null || true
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
    extra=$(grep -Ev '^(Reading |Building |Note, selecting|The following|Suggested packages|Recommended packages|  |Need to get|After this|Get:|Fetched|Selecting |Preparing |Unpacking |Setting up |Processing triggers|Removing |Purging |\(Reading database|[0-9]+ upgraded|debconf: |WARNING: apt does not|Requesting to save|Use .apt|Calculating|update-alternatives: |dpkg: warning: while removing .* not empty so not removed|$)' <<<"$out" || true)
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
    grep -q 'HKLM\\Software\\Varnel\\Ovalgate\\TFTP.*/etc/ovalgate/machine.reg.*ovreg' ||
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
# An administrator's bootptab and a boot image, there before the suite.
mkdir -p "$root/srv/tftp" "$root/etc/ovalgate"
echo "pc1:ha=0000E8123456:ip=10.0.0.2:bf=boot.img:" >"$root/etc/ovalgate/bootptab"
head -c 4096 /dev/urandom >"$root/srv/tftp/boot.img"
cp "$root/srv/tftp/boot.img" "$work/boot.img"
export DEBIAN_FRONTEND=noninteractive
# dpkg's output without a terminal of its own: the root has no /dev/pts.
echo 'Dpkg::Use-Pty "0";' >"$root/etc/apt/apt.conf.d/90no-pty"
in_root apt-get update -qq >/dev/null

step "headless install: no Qt"
quiet_apt "install ovalgate" in_root apt-get install -y "/tmp/r1/$(basename "$headless")"
qt=$(in_root dpkg-query -W -f '${Package}\n' | grep -E '^libqt6|^qt6' || true)
[ -z "$qt" ] || fail "the headless install pulled Qt: $qt"

step "group, account, folders, first settings, records"
in_root getent group ovalgate >/dev/null || fail "no group ovalgate"
in_root getent passwd _ovalgate >/dev/null || fail "no account _ovalgate"
mode_is /etc/ovalgate "2775 root ovalgate"
mode_is /etc/ovalgate/machine.reg "664 root ovalgate"
mode_is /etc/ovalgate/machine.reg.lock "664 root ovalgate"
mode_is /run/ovalgate "2775 root ovalgate"
mode_is /var/log/ovalgate "2775 _ovalgate ovalgate"
mode_is /var/lib/ovalgate/tftp-received "700 _ovalgate _ovalgate"
grep -q '^d /run/ovalgate 2775 root ovalgate' "$root/usr/lib/tmpfiles.d/ovalgate.conf" ||
    fail "the tmpfiles.d entry does not make the run folder"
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
if [ -d "$root/lib/systemd/system" ] && in_root sh -c 'command -v deb-systemd-helper' >/dev/null; then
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
in_root apt-get install -y $needs >"$work/needs.log" 2>&1 || {
    cat "$work/needs.log"
    exit 1
}
quiet_apt "install ovalgate-desktop" in_root apt-get install -y "/tmp/r1/$(basename "$desktop")"
netbind=/usr/libexec/ovalgate/netbind
[ -f "$root$netbind" ] || fail "the desktop package has no $netbind"
mode_is "$netbind" "750 root ovalgate"
caps=$(getcap "$root$netbind")
[[ "$caps" == *"cap_net_bind_service,cap_net_admin,cap_net_raw=ep" ]] || fail "netbind: capabilities '$caps'"
in_root dpkg-statoverride --list "$netbind" >/dev/null || fail "netbind: no statoverride"
for program in bootp pxedesk tftpdesk; do
    [ -z "$(getcap "$root/usr/bin/$program")" ] || fail "$program carries capabilities"
done

step "an administrator's changes, and a service running in namespace $ns"
in_root ovreg set 'HKLM\Software\Varnel\Ovalgate\TFTP' Path sz /srv/logs/ >/dev/null
in_root chmod 2770 /var/log/ovalgate
setcap -r "$root$netbind"
in_ns svcctl start VarnelTFTP >/dev/null || fail "VarnelTFTP did not start"
before=$(service_pid VarnelTFTP)
[ -n "$before" ] && runs "$before" || fail "VarnelTFTP runs with no pid"

step "upgrade to release 2"
quiet_apt "upgrade" in_ns apt-get install -y "/tmp/r2/$(release2 "$headless")" "/tmp/r2/$(release2 "$desktop")"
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
! runs "$before" || fail "the old VarnelTFTP still runs: $(ps -o stat=,ppid=,user=,args= -p "$before")"
for other in VarnelBOOTP VarnelPXE; do
    [ -z "$(service_pid "$other")" ] || fail "$other runs after the upgrade, but did not before"
done
value_is TFTP Path /srv/logs/
mode_is /var/log/ovalgate "2770 _ovalgate ovalgate"
[ -z "$(getcap "$root$netbind")" ] || fail "the upgrade gave netbind back the capabilities the administrator removed"
mode_is "$netbind" "750 root ovalgate"

step "remove: services stop, settings and records stay"
quiet_apt "remove" in_ns apt-get remove -y ovalgate-desktop ovalgate
! runs "$after" || fail "VarnelTFTP still runs after remove: $(ps -o stat=,ppid=,user=,args= -p "$after")"
[ -f "$(record_of VarnelTFTP)" ] || fail "remove took the service records"
grep -q '/srv/logs/' "$root/etc/ovalgate/machine.reg" || fail "remove took the settings"
[ -d "$root/var/log/ovalgate" ] || fail "remove took the log folder"

step "purge: nothing of the suite under /etc, /var and /run; bootptab and image stay"
quiet_apt "purge" in_ns apt-get purge -y ovalgate-desktop ovalgate
left=$(cd "$root" && find etc var run -path '*ovalgate*' ! -path etc/ovalgate ! -path etc/ovalgate/bootptab 2>/dev/null || true)
[ -z "$left" ] || fail "purge left: $left"
for db in group passwd; do
    ! grep -q ovalgate "$root/etc/$db" || fail "purge left $(grep ovalgate "$root/etc/$db")"
done
[ -z "$(in_root dpkg-statoverride --list "$netbind")" ] || fail "purge left the statoverride of netbind"
[ -f "$root/etc/ovalgate/bootptab" ] || fail "purge took the bootptab"
cmp -s "$root/srv/tftp/boot.img" "$work/boot.img" || fail "purge took or changed the image under /srv/tftp"

if [ "$failures" -ne 0 ]; then
    echo "$failures checks failed"
    exit 1
fi
echo "all checks passed"
