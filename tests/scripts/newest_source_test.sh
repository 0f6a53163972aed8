#!/usr/bin/env bash
# The check scripts/jq-deps and scripts/windows-deps make before they build
# jq: the newest source apt offers passes, anything older (an earlier
# security upload, the upload before Debian's patches) is refused with both
# versions named, and a package apt does not know is refused too.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
say() { printf '%s\n' "$*" >&2; }
# shellcheck source=../../scripts/lib/debian-sources.sh
. "$root/scripts/lib/debian-sources.sh"

failures=0
fail() {
    printf 'FAIL  %s\n' "$*"
    failures=$((failures + 1))
}

newest=$(newest_source_version jq)
if [ -z "$newest" ]; then
    echo "apt knows no source package jq (no deb-src line): run scripts/setup"
    exit 77
fi
echo "newest jq source: $newest"

require_newest_source jq "$newest" 2>/dev/null || fail "the newest source $newest was refused"
require_newest_source jq "$newest+local1" 2>/dev/null || fail "a newer local build of $newest was refused"
for older in "$newest~rc1" "${newest%+deb*}" "1.6-2" "1.5+dfsg-2"; do
    if message=$(require_newest_source jq "$older" 2>&1); then
        fail "$older was taken over $newest"
    elif [ "$message" != "refusing jq $older: older than $newest, the newest source apt offers" ]; then
        fail "the refusal of $older says: $message"
    fi
done
if require_newest_source no-such-source-package 1.0 2>/dev/null; then
    fail "a package apt does not know was taken"
fi
[ "$failures" -eq 0 ] && echo "ok: older jq sources are refused"
exit $((failures > 0))
