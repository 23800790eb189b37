#!/bin/sh
# The privilege tests' shared accounts: the administrators' group "ovalgate",
# the users ovg-member (in it) and ovg-outsider (not), and the services'
# account _ovalgate with a group of its own. Made when missing, never
# removed (other tests use them at the same time). Needs root.
#
# Made under one lock for every test: two useradd runs for one name at the
# same moment both succeed, the later one giving the account a new uid and
# group (it looks for the name before it takes the user database's lock, then
# replaces the entry), so a test that read the first uid would give its files
# to a user that no longer exists. Then checked as the tests need them; exits
# non-zero saying what is wrong.
set -u

fail() { echo "test accounts: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "needs root"

mkdir -p /run/lock
exec 9>/run/lock/ovalgate-test-accounts.lock
flock -w 600 9 || fail "another test held /run/lock/ovalgate-test-accounts.lock for 10 minutes"

# The user database's own lock may be held for a moment by anything else
# that changes it (adduser, a package's script): try again then.
retry() {
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        "$@" && return 0
        sleep 1
    done
    return 1
}

getent group ovalgate >/dev/null || retry groupadd --system ovalgate || fail "cannot make the group ovalgate"
for user in ovg-member ovg-outsider; do
    getent passwd "$user" >/dev/null ||
        retry useradd --system --no-create-home --shell /usr/sbin/nologin "$user" || fail "cannot make the user $user"
done
id -nG ovg-member | tr ' ' '\n' | grep -qx ovalgate ||
    retry usermod -a -G ovalgate ovg-member || fail "cannot add ovg-member to ovalgate"
getent passwd _ovalgate >/dev/null ||
    retry useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin _ovalgate ||
    fail "cannot make the user _ovalgate"

# What the tests rely on.
once() { [ "$(getent "$1" | cut -d: -f1 | grep -cx -- "$2")" = 1 ] || fail "$1 has not exactly one entry $2"; }
for user in ovg-member ovg-outsider _ovalgate; do once passwd "$user"; done
for group in ovalgate _ovalgate; do once group "$group"; done
for user in ovg-member ovg-outsider _ovalgate; do
    [ "$(id -u "$user")" != 0 ] || fail "$user has uid 0"
done
[ "$(id -gn _ovalgate)" = _ovalgate ] || fail "_ovalgate's group is $(id -gn _ovalgate), not _ovalgate"
id -nG ovg-member | tr ' ' '\n' | grep -qx ovalgate || fail "ovg-member is not in ovalgate ($(id ovg-member))"
for user in ovg-outsider _ovalgate; do
    id -nG "$user" | tr ' ' '\n' | grep -qx ovalgate && fail "$user is in ovalgate ($(id "$user"))"
done
exit 0
