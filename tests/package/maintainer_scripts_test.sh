#!/bin/sh
# The ovalgate postinst's service paths, run against a fake svcctl in a
# scratch folder (nothing of the machine is touched): a service is recorded
# only when `svcctl query` says there is no such service (exit 2), and a
# restart whose stop failed says so and does not start the service.
#   maintainer_scripts_test.sh POSTINST_TEMPLATE
set -u
template=${1:?usage: maintainer_scripts_test.sh POSTINST_TEMPLATE}
scratch=$(mktemp -d /tmp/ovalgate-maint.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# svcctl that notes each call in $scratch/calls and exits as
# $scratch/exit.COMMAND says (0 when there is none).
mkdir "$scratch/bin"
cat >"$scratch/bin/svcctl" <<EOF
#!/bin/sh
echo "\$*" >>"$scratch/calls"
[ -f "$scratch/exit.\$1" ] || exit 0
echo "svcctl: \$1 \$2: as told"
exit "\$(cat "$scratch/exit.\$1")"
EOF
# The local policy allows everything (a build machine may have one that
# allows nothing).
printf '#!/bin/sh\nexit 0\n' >"$scratch/bin/policy-rc.d"
chmod 755 "$scratch/bin/svcctl" "$scratch/bin/policy-rc.d"

# The postinst's functions: the script up to its first case, made as the
# package build makes it, with our svcctl.
# The shipped settings are the package's own (packaging/machine.reg.in); the
# state folder is the scratch folder's.
shipped=$(dirname "$template")/../../machine.reg.in
[ -f "$shipped" ] || { echo "FAIL: no shipped settings at $shipped" >&2; exit 1; }
mkdir "$scratch/state"
sed -e "s|@OVALGATE_BINDIR@|$scratch/bin|g" -e "s|@OVALGATE_SERVICEDIR@|/usr/lib/ovalgate|g" \
    -e "s|@OVALGATE_ADMIN_GROUP@|ovalgate|g" -e "s|@OVALGATE_SERVICE_ACCOUNT@|_ovalgate|g" \
    -e "s|@OVALGATE_FIRST_SETTINGS@|$shipped|g" -e "s|^state=.*|state=$scratch/state|" \
    -e '/^case "\$1" in/,$d' "$template" >"$scratch/functions.sh"
grep -q '^record()' "$scratch/functions.sh" && grep -q '^start()' "$scratch/functions.sh" ||
    { echo "FAIL: no record() and start() before the postinst's first case" >&2; exit 1; }

# run EXITS... -- FUNCTION ARGS...: runs a postinst function with svcctl's
# exits set (COMMAND=CODE); its calls in $scratch/calls, stderr in $scratch/err.
run() {
    rm -f "$scratch"/exit.* "$scratch/calls"
    : >"$scratch/calls"
    while [ "$1" != -- ]; do
        echo "${1#*=}" >"$scratch/exit.${1%%=*}"
        shift
    done
    shift
    PATH="$scratch/bin:$PATH" sh -c '. "$1"; shift; "$@"' sh "$scratch/functions.sh" "$@" 2>"$scratch/err"
}

# Recorded only when query says there is no such service: not when it runs
# without answering (6), is refused (5) or fails otherwise.
for query in 2 0 1 6 8; do
    run query="$query" -- record VarnelTFTP tftpsvc "Varnel TFTP" cap_net_bind_service
    created=$(grep -c '^create ' "$scratch/calls")
    if [ "$query" = 2 ]; then
        [ "$created" = 1 ] || fail "query exit 2: not recorded ($(cat "$scratch/calls"))"
        grep -qx 'create VarnelTFTP --binary /usr/lib/ovalgate/tftpsvc --display Varnel TFTP --start demand --account _ovalgate --capabilities cap_net_bind_service' \
            "$scratch/calls" || fail "query exit 2: recorded as $(grep '^create ' "$scratch/calls")"
    else
        [ "$created" = 0 ] || fail "query exit $query: recorded again"
    fi
done

# A restart: started again only after a stop that worked (0), found it
# stopped (4) or saw it end with an error (7); otherwise said and not started.
for stop in 0 4 7 6 5 1; do
    run stop="$stop" -- start VarnelTFTP restart
    case $stop in
    0 | 4 | 7)
        [ "$(cat "$scratch/calls")" = "stop VarnelTFTP
start VarnelTFTP" ] || fail "stop exit $stop: calls were $(cat "$scratch/calls")"
        [ ! -s "$scratch/err" ] || fail "stop exit $stop: said $(cat "$scratch/err")"
        ;;
    *)
        [ "$(cat "$scratch/calls")" = "stop VarnelTFTP" ] || fail "stop exit $stop: calls were $(cat "$scratch/calls")"
        grep -q "VarnelTFTP did not stop, so it was not started again and may still run the previous programs" "$scratch/err" ||
            fail "stop exit $stop: said $(cat "$scratch/err")"
        grep -q "stop VarnelTFTP: as told" "$scratch/err" || fail "stop exit $stop: svcctl's words not passed on"
        ;;
    esac
done
# A start that fails after the stop is said too.
run start=1 -- start VarnelTFTP restart
grep -q "VarnelTFTP ran before the upgrade but did not start again" "$scratch/err" ||
    fail "a failed start was not said: $(cat "$scratch/err")"

# ovreg over a TFTP key in $scratch/key (one NAME=VALUE line a value; no
# file: no key), as the real one answers: list and get exit 1 for a key or
# value not found, set makes the key when it is missing. $scratch/exit.ovreg
# makes every call fail with that code.
cat >"$scratch/bin/ovreg" <<EOF
#!/bin/sh
echo "ovreg \$*" >>"$scratch/calls"
if [ -f "$scratch/exit.ovreg" ]; then echo "ovreg: as told" >&2; exit "\$(cat "$scratch/exit.ovreg")"; fi
case \$1 in
list) [ -f "$scratch/key" ] || exit 1; cat "$scratch/key" ;;
get) [ -f "$scratch/key" ] && grep "^\$3=" "$scratch/key" | cut -d= -f2 | grep . || exit 1 ;;
set) echo "\$3=\$5" >>"$scratch/key" ;;
esac
EOF
chmod 755 "$scratch/bin/ovreg"

# pace KEY: runs add_tftp_pace on a key holding KEY's lines ("none": no key).
pace() {
    rm -f "$scratch/key" "$scratch/state/tftp-pace"
    [ "$1" = none ] || printf '%s' "$1" >"$scratch/key"
    run -- add_tftp_pace
}
# A missing key stays missing, and nothing is recorded (a key put back later
# still gets its pace).
pace none
[ ! -e "$scratch/key" ] || fail "a missing TFTP key was made: $(cat "$scratch/key")"
[ ! -e "$scratch/state/tftp-pace" ] || fail "the pace was recorded as added to a missing key"
[ ! -s "$scratch/err" ] || fail "a missing key: said $(cat "$scratch/err")"
# A key without the pace gets the shipped values; one with the administrator's
# wTimeout keeps it; both are recorded.
pace 'fTransmitFilesSecureMode=1
'
[ "$(sort "$scratch/key" | tr '\n' ' ')" = "fTransmitFilesSecureMode=1 wMaxTransmits=0x0000000a wTimeout=0x0000000a " ] ||
    fail "the shipped pace was not added: $(cat "$scratch/key")"
[ -e "$scratch/state/tftp-pace" ] || fail "the added pace was not recorded"
pace 'wTimeout=20
'
[ "$(sort "$scratch/key" | tr '\n' ' ')" = "wMaxTransmits=0x0000000a wTimeout=20 " ] ||
    fail "the administrator's wTimeout was not kept: $(cat "$scratch/key")"
# Once only: with the record, nothing is asked or added.
rm -f "$scratch/key"
: >"$scratch/state/tftp-pace"
run -- add_tftp_pace
[ ! -s "$scratch/calls" ] || fail "the pace was looked at again after it was added: $(cat "$scratch/calls")"
# Settings that cannot be read: said, nothing set, nothing recorded.
rm -f "$scratch/state/tftp-pace"
printf 'x=1\n' >"$scratch/key"
run ovreg=3 -- add_tftp_pace
! grep -q '^ovreg set' "$scratch/calls" || fail "a value was set on settings that could not be read"
grep -q "the TFTP settings could not be read" "$scratch/err" || fail "unreadable settings were not said: $(cat "$scratch/err")"
[ ! -e "$scratch/state/tftp-pace" ] || fail "the pace was recorded on settings that could not be read"

[ "$failures" = 0 ] || exit 1
echo "PASS: record only on query exit 2; no start after a failed stop; the pace only in a TFTP key that exists"
