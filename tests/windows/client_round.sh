#!/usr/bin/env bash
# zarnctl.exe under wine against the Linux emulator on 127.0.0.1: a plaintext
# round (init writes the configuration where Windows keeps it, config
# commands, a project and a machine created, listed and deleted), a
# configuration in a folder whose name is outside the ANSI code page, the same
# over TLS with a CA of our own named by SSL_CERT_FILE, the trace's lines about
# the connection, a proxy (tinyproxy) that asks a password, and an interrupt
# that ends a call in flight.
# Usage: client_round.sh ZARNCTL_EXE EMULATOR   (WINEPREFIX set by the caller)
set -euo pipefail
exe=$1
emulator=$2
export WINEDEBUG=${WINEDEBUG:--all}
# wine reads names and the environment in the locale's character set.
export LC_ALL=C.UTF-8
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
pass() { printf 'ok    %s\n' "$1"; }
fail() {
    printf 'FAIL  %s\n' "$1"
    shift
    printf '      %s\n' "$@"
    failures=$((failures + 1))
}
# expect NAME EXPECTED ACTUAL
expect() {
    if [ "$2" = "$3" ]; then pass "$1"; else fail "$1" "expected: $2" "actual:   $3"; fi
}

zc() { wine "$exe" "$@"; }

# Starts an emulator with the test key; sets $address. Extra arguments are the emulator's.
start_emulator() {
    local name=$1
    shift
    "$emulator" --listen 127.0.0.1:0 --api-key "$key" "$@" >"$work/$name.out" 2>"$work/$name.log" &
    pids+=($!)
    address=""
    for _ in $(seq 100); do
        address=$(sed -n 's/^address //p' "$work/$name.out")
        [ -n "$address" ] && return
        sleep 0.1
    done
    echo "the emulator $name did not start:" >&2
    cat "$work/$name.log" >&2
    exit 1
}

key=windows-round-key
start_emulator plain
plain=$address

# --- where Windows keeps the configuration -------------------------------------

# The listing quotes the default as a string literal: each \ is doubled.
listed=$(zc -h 2>&1 | sed -n 's/.*(default "\(.*zarn\.yml\)").*/\1/p')
default=${listed//\\\\/\\}
case "$default" in
[A-Z]:'\'*'\.config\zarn\zarn.yml') pass "the default configuration file is a Windows path: $default" ;;
*) fail "the default configuration file is a Windows path" "got: $listed" ;;
esac
config=$(winepath -u "$default" 2>/dev/null)
rm -f "$config"

# --- plaintext round -------------------------------------------------------------

printf '%s\r\n' "$key" | zc init -with-token -remote-addr "$plain" -disable-tls -name round >"$work/init.out" 2>&1 ||
    fail "init -with-token" "$(cat "$work/init.out")"
if [ -f "$config" ]; then pass "init wrote $config"; else fail "init wrote the configuration file" "no $config"; fi
if grep -q "key: $key" "$config" 2>/dev/null; then pass "the file holds the key entry"; else
    fail "the file holds the key entry" "$(cat "$config" 2>/dev/null)"; fi

expect "config list names the current context" \
    "round true" "$(zc config list -json | tr -d '\r' | jq -r '.[] | "\(.name) \(.current)"')"
zc config set region eu-1 >/dev/null
expect "config set writes the region" "region: eu-1" "$(grep -o 'region: eu-1' "$config")"

account=$(zc billing-accounts list -json | tr -d '\r' | jq -r '.billingAccounts[0].id')
zc projects create win-round -billing-account "$account" >/dev/null 2>&1
zc config set project win-round >/dev/null
zc config set data-center us-east-2 >/dev/null
zc vm create -id win-1 -machine-type std-a2 -image linux-server-24 >/dev/null 2>&1
expect "vm list shows the new machine" "win-1" "$(zc vm list -json | tr -d '\r' | jq -r '.[].id')"
zc vm delete win-1 >/dev/null 2>&1
expect "vm delete removes it" "" "$(zc vm list -json | tr -d '\r' | jq -r '.[].id')"
set +e
zc vm get no-such-vm >/dev/null 2>"$work/get.err"
status=$?
set -e
expect "an unknown machine is an error" "1" "$status"

# --- keys out of the file: the Credential Manager and a key command --------------

# init -store keyring keeps the key as the generic credential zarnctl/NAME and
# writes the entry without it; a later process reads it back; config delete
# of the last context that names it removes the credential too.
vault="$work/vault.yml"
vault_call() { ZARNCTL_CONFIG="$(winepath -w "$vault")" zc "$@"; }
printf '%s\r\n' "$key" | vault_call init -with-token -store keyring -remote-addr "$plain" -disable-tls -name vault \
    >"$work/vault.out" 2>&1 || fail "init -store keyring" "$(cat "$work/vault.out")"
if grep -q 'key-store: keyring' "$vault" 2>/dev/null && ! grep -q "$key" "$vault"; then
    pass "init -store keyring writes the entry without the key"
else
    fail "init -store keyring writes the entry without the key" "$(cat "$vault" 2>/dev/null)"
fi
expect "a later process reads the key from the Credential Manager" "0" \
    "$(vault_call projects list >/dev/null 2>"$work/vault.err"; echo $?)"
expect "config list shows the keyring" "vault keyring" \
    "$(vault_call config list -json | tr -d '\r' | jq -r '.[] | "\(.name) \(.keyStore)"')"
sed -i 's/^current-context: vault$/    - name: other\n      key: elsewhere\ncurrent-context: other/' "$vault"
vault_call config delete vault >"$work/delete.out" 2>&1 || fail "config delete of the keyring context" "$(cat "$work/delete.out")"
printf 'keys:\n    - key-store: keyring\n      disable-tls: true\n      name: emulator\n      remote-addr: %s\nconfigVersion: v0\ncontexts:\n    - name: vault\n      key: emulator\ncurrent-context: vault\n' \
    "$plain" >"$vault"
set +e
gone=$(vault_call projects list 2>&1 >/dev/null | tr -d '\r')
set -e
expect "config delete removed the credential" \
    "could not get the API key of key entry \"emulator\": the Windows Credential Manager holds no credential \"zarnctl/emulator\"" "$gone"

# A key command: run without a shell, its line's CR trimmed.
printf 'keys:\n    - key-command: [cmd.exe, /c, echo, %s]\n      disable-tls: true\n      name: by-command\n      remote-addr: %s\nconfigVersion: v0\ncontexts:\n    - name: cmd\n      key: by-command\ncurrent-context: cmd\n' \
    "$key" "$plain" >"$vault"
expect "a key command's key reaches the service" "0" "$(vault_call projects list >/dev/null 2>"$work/cmd.err"; echo $?)"
# wine itself may report on the child's handles ("wine client error:..."); that
# line is wine's, not the program's.
grep -v '^wine client error:' "$work/cmd.err" >"$work/cmd.own.err" || true
[ -s "$work/cmd.own.err" ] && fail "the key command's run printed nothing on stderr" "$(cat "$work/cmd.err")"
printf 'keys:\n    - key-command: [cmd.exe, /c, exit, "3"]\n      name: failing\n      remote-addr: %s\nconfigVersion: v0\ncontexts:\n    - name: cmd\n      key: failing\ncurrent-context: cmd\n' \
    "$plain" >"$vault"
set +e
failed=$(vault_call projects list 2>&1 >/dev/null | tr -d '\r')
set -e
expect "a failing key command is refused" \
    "could not get the API key of key entry \"failing\": \"cmd.exe\" exited with status 3" "$failed"

# --- names outside the ANSI code page ----------------------------------------------

# A folder named in Cyrillic and Chinese (no Windows-1252 character), named
# once by ZARNCTL_CONFIG and once by -config: both arrive in UTF-16.
wide="$work/конфиг-配置"
mkdir "$wide"
wide_config="$(winepath -w "$wide")\\zarn.yml"
printf '%s\n' "$key" | ZARNCTL_CONFIG=$wide_config zc init -with-token -remote-addr "$plain" -disable-tls \
    -name wide >"$work/wide.out" 2>&1 || fail "init into a folder of wide name" "$(cat "$work/wide.out")"
if [ -f "$wide/zarn.yml" ]; then pass "ZARNCTL_CONFIG names a folder of wide name"; else
    fail "ZARNCTL_CONFIG names a folder of wide name" "no $wide/zarn.yml" "$(ls "$work")"; fi
expect "-config names the same file" \
    "wide true" "$(zc -config "$wide_config" config list -json | tr -d '\r' | jq -r '.[] | "\(.name) \(.current)"')"

# --- TLS -------------------------------------------------------------------------

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
    -subj /CN=round-ca -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=localhost \
    -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >"$work/ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
    -days 1 -extfile "$work/ext" -out "$work/server.pem" 2>/dev/null
start_emulator tls --tls-cert "$work/server.pem" --tls-key "$work/server.key"
tls_port=${address##*:}
ca=$(winepath -w "$work/ca.pem")
# From here on no configuration file: the key and the address come from the environment.
export ZARNCTL_CONFIG="$(winepath -w "$work")\\none.yml"
export ZARNCTL_API_KEY=$key
tls_call() { ZARNCTL_REMOTE_ADDR=localhost:$tls_port zc "$@"; }
plain_call() { ZARNCTL_REMOTE_ADDR=$plain ZARNCTL_DISABLE_TLS=true zc "$@"; }

expect "a TLS call with the CA from SSL_CERT_FILE" "0" \
    "$(SSL_CERT_FILE=$ca tls_call projects list >/dev/null 2>"$work/tls.err"; echo $?)"
[ -s "$work/tls.err" ] && fail "the TLS call printed nothing on stderr" "$(cat "$work/tls.err")"
set +e
refused=$(tls_call projects list 2>&1 >/dev/null | tr -d '\r')
set -e
expect "a server whose CA is not trusted is refused" \
    "could not connect to localhost:$tls_port: certificate signed by unknown authority" "$refused"

# The trace's lines about the connection; the certificate's for a refused one too.
# trace_has NAME TEXT LINE...
trace_has() {
    local name=$1 text=$2
    shift 2
    for line in "$@"; do
        case "$text" in
        *"$line"*) pass "$name: $line" ;;
        *) fail "$name: $line" "$text" ;;
        esac
    done
}
certificate="zarnctl: server certificate subject CN=localhost, issuer CN=round-ca"
trace=$(SSL_CERT_FILE=$ca tls_call -debug projects list 2>&1 >/dev/null | tr -d '\r')
trace_has "the trace of a TLS call" "$trace" "zarnctl: trusted roots from SSL_CERT_FILE $ca" "$certificate" \
    "zarnctl: connected to localhost:$tls_port with TLS in "
trace=$(tls_call -debug projects list 2>&1 >/dev/null | tr -d '\r' || true)
trace_has "the trace of a refused server" "$trace" "$certificate"
trace=$(plain_call -debug projects list 2>&1 >/dev/null | tr -d '\r')
trace_has "the trace of a plaintext call" "$trace" "zarnctl: connected to $plain in "

# --- through a proxy ---------------------------------------------------------------

# A real proxy (tinyproxy) that asks for a password; gRPC takes the proxy from
# the environment on Windows, the program's look at a failure does too.
proxy_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'Port %s\nListen 127.0.0.1\nTimeout 30\nLogLevel Info\nMaxClients 20\nAllow 127.0.0.1\nBasicAuth ann s3cret\n' \
    "$proxy_port" >"$work/tinyproxy.conf"
tinyproxy -d -c "$work/tinyproxy.conf" >"$work/tinyproxy.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q "Accepting connections" "$work/tinyproxy.log" && break; sleep 0.1; done
proxy=127.0.0.1:$proxy_port
tunnels() { grep -c "CONNECT $plain HTTP" "$work/tinyproxy.log" || true; }

expect "a call through a proxy that asks a password" "0" \
    "$(https_proxy=http://ann:s3cret@$proxy plain_call projects list >/dev/null 2>"$work/proxy.err"; echo $?)"
[ "$(tunnels)" -ge 1 ] && pass "the proxy carried it" || fail "the proxy carried it" "$(cat "$work/tinyproxy.log")"
expect "a wrong password is named as the proxy's answer" \
    "could not connect to $plain: proxy $proxy answered 401 Unauthorized" \
    "$(https_proxy=http://ann:wrong@$proxy plain_call projects list 2>&1 >/dev/null | tr -d '\r')"
before=$(tunnels)
NO_PROXY=127.0.0.1 HTTPS_PROXY=http://ann:s3cret@$proxy plain_call projects list >/dev/null 2>"$work/no-proxy.err" ||
    fail "a call with NO_PROXY" "$(cat "$work/no-proxy.err")"
expect "NO_PROXY keeps the call off the proxy" "$before" "$(tunnels)"

# --- an interrupt ------------------------------------------------------------------

start_emulator slow --fault '*=@30s'
slow=$address
# wine itself, not a function's subshell: that one would ignore SIGINT as
# every background job of a script does.
ZARNCTL_REMOTE_ADDR=$slow ZARNCTL_DISABLE_TLS=true wine "$exe" projects list >"$work/int.out" 2>"$work/int.err" &
client=$!
sleep 4  # wine's start, then the call waits on the emulator
kill -INT "$client"
set +e
wait "$client"
status=$?
set -e
expect "an interrupt ends the call in flight with 130" "130 context canceled" \
    "$status $(tr -d '\r' <"$work/int.err")"

if [ "$failures" -gt 0 ]; then
    echo "client_round: $failures check(s) failed" >&2
    exit 1
fi
echo "client_round: every check passed"
