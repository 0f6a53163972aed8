#!/usr/bin/env bash
# zarnctl's -jq against Debian's jq: every row of filters.txt (ANSWER, FILTER)
# runs as `zarnctl -jq FILTER` on a real answer of the emulator, and as
# `jq -r FILTER` on the JSON that `zarnctl -json` prints for the same call
# (`jq -R -r` on a line of text); the two must print the same bytes and both
# succeed or both fail.
# Usage: differential.sh ZARNCTL EMULATOR [RUNNER]
#   RUNNER runs the program (wine for zarnctl.exe; WINEPREFIX set by the caller)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
zarnctl=$1
emulator=$2
runner=${3:-}
export LC_ALL=C.UTF-8 TZ=UTC WINEDEBUG=${WINEDEBUG:--all}
work=$(mktemp -d)
emulator_pid=""
cleanup() {
    [ -n "$emulator_pid" ] && kill "$emulator_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# Windows ends lines with CR LF; the comparison is of the lines.
zc() {
    if [ -z "$runner" ]; then
        "$zarnctl" "$@"
    else
        "$runner" "$zarnctl" "$@" | sed 's/\r$//'
        return "${PIPESTATUS[0]}"
    fi
}

# --- the emulator, and a project with machines and keys of wide characters ---
: >"$work/emulator.out"
"$emulator" --listen 127.0.0.1:0 --api-key differential-key >"$work/emulator.out" 2>"$work/emulator.log" &
emulator_pid=$!
address=""
for _ in $(seq 100); do
    address=$(sed -n 's/^address //p' "$work/emulator.out")
    [ -n "$address" ] && break
    sleep 0.1
done
if [ -z "$address" ]; then
    echo "the emulator did not start:" >&2
    cat "$work/emulator.log" >&2
    exit 1
fi
# No configuration file: the key and the address from the environment.
config=$work/none.yml
if [ -n "$runner" ]; then config=$(winepath -w "$config" 2>/dev/null); fi
export ZARNCTL_API_KEY=differential-key ZARNCTL_REMOTE_ADDR=$address ZARNCTL_DISABLE_TLS=true ZARNCTL_CONFIG=$config

account=$(zc -jq '.billingAccounts[0].id' billing-accounts list)
for project in shop-1 shop-2 shop-10; do
    zc projects create "$project" -billing-account "$account" >/dev/null
done
zc vm create -project shop-1 -id web-1 -data-center us-east-2 -machine-type std-a2 -image linux-server-24 \
    -vcpus 2 -memory 4 >/dev/null 2>&1
zc vm create -project shop-1 -id db-1 -data-center us-east-1 -machine-type std-a1 -image linux-minimal-24 \
    -vcpus 2 -memory 8 >/dev/null 2>&1
n=0
for comment in 'anna@日本語 café 😀' $'tab\tand "quotes"'; do
    n=$((n + 1))
    ssh-keygen -q -t ed25519 -N '' -C "$comment" -f "$work/key$n"
    zc ssh-keys add -file - <"$work/key$n.pub" >/dev/null
done

# The call behind each answer.
answer_words() {
    case $1 in
    projects) echo "projects list" ;;
    vm-list) echo "vm list -project shop-1" ;;
    vm-get) echo "vm get web-1 -project shop-1" ;;
    empty) echo "vm list -project shop-2" ;;
    data-centers) echo "data-centers list" ;;
    billing-accounts) echo "billing-accounts list" ;;
    ssh-keys) echo "ssh-keys list" ;;
    version) echo "version" ;;
    *) return 1 ;;
    esac
}
for answer in projects vm-list vm-get empty data-centers billing-accounts ssh-keys version; do
    read -ra words <<<"$(answer_words "$answer")"
    zc -json "${words[@]}" >"$work/$answer.json"
done

# --- the table ---------------------------------------------------------------
rows=0
failures=0
while IFS=$'\t' read -r answer filter; do
    case $answer in '' | '#'*) continue ;; esac
    rows=$((rows + 1))
    read -ra words <<<"$(answer_words "$answer")" || { echo "FAIL  unknown answer $answer"; failures=$((failures + 1)); continue; }
    ours=0 theirs=0
    zc -jq "$filter" "${words[@]}" >"$work/ours" 2>"$work/ours.err" || ours=$?
    if [ "$answer" = version ]; then
        jq -R -r "$filter" <"$work/$answer.json" >"$work/theirs" 2>"$work/theirs.err" || theirs=$?
    else
        jq -r "$filter" <"$work/$answer.json" >"$work/theirs" 2>"$work/theirs.err" || theirs=$?
    fi
    # The same bytes, and success (0) on both sides or failure on both.
    if cmp -s "$work/ours" "$work/theirs" && [ $((ours == 0)) -eq $((theirs == 0)) ]; then continue; fi
    failures=$((failures + 1))
    printf 'FAIL  %s: %s\n' "$answer" "$filter"
    printf '      zarnctl -jq (exit %d): %s %s\n' "$ours" "$(head -c 300 "$work/ours" | od -c | head -5)" "$(head -c 300 "$work/ours.err")"
    printf '      jq -r       (exit %d): %s %s\n' "$theirs" "$(head -c 300 "$work/theirs" | od -c | head -5)" "$(head -c 300 "$work/theirs.err")"
done <"$here/filters.txt"
echo "differential: $rows filters, $failures disagreeing"
[ "$failures" -eq 0 ] && [ "$rows" -ge 60 ]
