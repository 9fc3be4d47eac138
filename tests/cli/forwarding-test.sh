#!/usr/bin/env bash
# Two stations forward their records on the journal's own transport: each
# station (ktinit-cli init --wait on two of the bench's four readers) runs in
# a mount and UTS namespace of its own with a private systemd-journald, so its
# records land in a journal of its own; systemd-journal-upload sends that
# journal over TLS to one systemd-journal-remote listening on loopback; and
# `audit inventory journal:DIR` over what arrived lists every token of both
# stations and flags the one both initialized.
#
#   forwarding-test.sh BUILD_DIR
#
# Exit 77 (skipped) where the journal's programs are missing; under CI=true
# that is a failure.
set -euo pipefail
[ -z "${KTINIT_TRACE:-}" ] || set -x

journald=/lib/systemd/systemd-journald
remote=/lib/systemd/systemd-journal-remote
upload=/lib/systemd/systemd-journal-upload
message_id=8086d7e1351d47539352e689160def7b
port=19532

# One station, in its own namespaces:
#   forwarding-test.sh --station NAME DIR READER...
if [ "${1:-}" = --station ]; then
    name=$2 dir=$3
    shift 3
    readers=()
    for reader in "$@"; do readers+=(-r "$reader"); done
    hostname "$name"
    # The journal's sockets and files are the station's alone. Volatile
    # storage: nothing of the machine's journal configuration sends the
    # entries to its /var/log/journal.
    mount -n -t tmpfs -o mode=0755 "ktinit-$name-socket" /run/systemd/journal
    [ -d /run/log ] || mkdir -m 0755 /run/log
    mount -n -t tmpfs -o mode=0755 "ktinit-$name-log" /run/log
    [ ! -d /var/log/journal ] || mount -n -t tmpfs -o mode=0755 "ktinit-$name-var" /var/log/journal
    printf '[Journal]\nStorage=volatile\nRuntimeMaxUse=16M\n' >"$dir/journald.conf"
    [ ! -e /etc/systemd/journald.conf ] || mount -n --bind "$dir/journald.conf" /etc/systemd/journald.conf
    "$journald" >"$dir/journald.log" 2>&1 &
    for _ in $(seq 100); do
        [ -S /run/systemd/journal/socket ] && break
        sleep 0.1
    done
    # A station that never got its tokens ends within a bound.
    KTINIT_CARD_PASSWORD=$password timeout 60 "$cli" init --wait --count "${#@}" --include-present --yes \
        --pin "file:$work/pin" --json --audit "$dir/audit.jsonl" "${readers[@]}" \
        >"$dir/records" 2>"$dir/station.err"
    # The journal takes the entries in from its socket on its own time.
    for _ in $(seq 100); do
        n=$(journalctl -D /run/log/journal --no-pager -o cat "MESSAGE_ID=$message_id" | wc -l)
        [ "$n" -ge "${#@}" ] && break
        sleep 0.1
    done
    # The station's own view: its journal and its audit file hold the same
    # records, which count once.
    status=0
    "$cli" audit inventory --json journal: "$dir/audit.jsonl" >"$dir/inventory" \
        2>"$dir/inventory.err" || status=$?
    echo "$status" >"$dir/inventory.status"
    "$cli" audit inventory --json journal: >"$dir/journal-inventory" 2>>"$dir/inventory.err" ||
        echo "journal: alone ended with $?" >>"$dir/inventory.err"
    "$upload" --url="https://localhost:$port" --key="$work/tls/$name.key" \
        --cert="$work/tls/$name.pem" --trust="$work/tls/ca.pem" --directory=/run/log/journal \
        --follow=no --save-state="$dir/upload-state" >"$dir/upload.log" 2>&1
    exit
fi

build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${KTINIT_HERMETIC:-}" ]; then
    exec "$here/../bench/hermetic.sh" "$0" "$build"
fi

for program in "$journald" "$remote" "$upload"; do
    if [ ! -x "$program" ]; then
        echo "$program is missing: scripts/install-deps.sh installs it" >&2
        [ "${CI:-}" = true ] && exit 1
        exit 77
    fi
done

export cli="$build/cli/ktinit-cli"
tokensim="$build/tools/tokensim/tokensim"
work=$(mktemp -d /tmp/ktinit-forwarding.XXXXXX)
export work
# Test values only; never printed.
export password=27182818
(umask 077 && echo 4739 >"$work/pin")
keep=
trap '[ -n "$keep" ] || rm -rf "$work"' EXIT

fail() {
    keep=1
    echo "FAIL: $1 (kept $work)" >&2
    for f in "$work"/*/station.err "$work"/*/upload.log "$work"/remote.log; do
        [ -e "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }
    done
    exit 1
}

# Four readers: "Virtual PCD 00 00", "... 00 01", "Virtual PCD B 00 00" and
# "... B 00 01", TCP 35963 to 35966.
# shellcheck source=scripts/private-pcscd.sh
source "$here/../../scripts/private-pcscd.sh"
keep=1
start_private_pcscd "$work" 2
keep=

# A token in each reader; the second and the fourth hold the same serial
# number: one token taken from the first station to the second.
token() {
    # A simulator ends at the end of its input: the sleep keeps it open.
    sleep infinity | "$tokensim" --port "$1" --atr kt522 --serial "$2" --card-password "$password" \
        >"$work/tokensim-$1.log" 2>&1 &
}
token 35963 052200000000A001
token 35964 05220000000C0DE0
token 35965 052200000000B002
token 35966 05220000000C0DE0

# The office's certificates as docs/forwarding.md makes them: a CA, a server
# certificate for the name in the stations' URL, a client one per station.
mkdir "$work/tls"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
    -subj "/CN=Office journal CA" -keyout "$work/tls/ca.key" -out "$work/tls/ca.pem" 2>/dev/null
certificate() {
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$1" \
        -keyout "$work/tls/$1.key" -out "$work/tls/$1.csr" 2>/dev/null
    openssl x509 -req -in "$work/tls/$1.csr" -CA "$work/tls/ca.pem" -CAkey "$work/tls/ca.key" \
        -CAcreateserial -days 2 -out "$work/tls/$1.pem" \
        -extfile <(printf 'subjectAltName=DNS:%s\nextendedKeyUsage=%s\n' "$1" "$2") 2>/dev/null
}
certificate localhost serverAuth
certificate station-a clientAuth
certificate station-b clientAuth

mkdir "$work/remote"
"$remote" --listen-https="127.0.0.1:$port" --key="$work/tls/localhost.key" \
    --cert="$work/tls/localhost.pem" --output="$work/remote/" --split-mode=host \
    >"$work/remote.log" 2>&1 &
remote_pid=$!
for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
done

for station in station-a station-b; do
    mkdir "$work/$station"
done
unshare --mount --uts --propagation private "$0" --station station-a "$work/station-a" \
    "Virtual PCD 00 00" "Virtual PCD 00 01" || fail "station-a ended with $?"
unshare --mount --uts --propagation private "$0" --station station-b "$work/station-b" \
    "Virtual PCD B 00 00" "Virtual PCD B 00 01" || fail "station-b ended with $?"
kill -TERM "$remote_pid"
wait "$remote_pid" || true

status=0
"$cli" audit inventory --json "journal:$work/remote" >"$work/inventory" 2>"$work/inventory.err" ||
    status=$?
[ "$status" -eq 82 ] || fail "audit inventory ended with $status, not 82: $(cat "$work/inventory.err")"

python3 - "$work" <<'CHECK' || fail "the inventory does not match the stations' records"
import json, sys
work = sys.argv[1]
printed = {}
for station in ("station-a", "station-b"):
    with open(f"{work}/{station}/records") as f:
        records = [json.loads(line) for line in f]
    assert [r["outcome"] for r in records] == ["initialized"] * 2, records
    for r in records:
        printed.setdefault(r["serial"], []).append(station)
    # The station's own inventory over its journal alone, and over its
    # journal and its audit file together.
    with open(f"{work}/{station}/inventory.status") as f:
        assert f.read().strip() == "0", station
    with open(f"{work}/{station}/inventory.err") as f:
        assert f.read() == "", station
    for name in ("journal-inventory", "inventory"):
        with open(f"{work}/{station}/{name}") as f:
            local = [json.loads(line) for line in f]
        assert sorted(l["serial"] for l in local) == sorted(r["serial"] for r in records), local
        assert all(l["initialized"] == 1 and not l["flagged"] for l in local), local
with open(f"{work}/inventory") as f:
    lines = {line["serial"]: line for line in map(json.loads, f)}
print("inventory:", json.dumps(lines, indent=1))
assert set(lines) == set(printed), (sorted(lines), sorted(printed))
for serial, stations in printed.items():
    line = lines[serial]
    assert line["outcome"] == "initialized", line
    assert line["initialized"] == len(stations), line
    assert line["flagged"] == (len(stations) > 1), line
    assert sorted(line["stations"]) == sorted(stations), line
assert sum(1 for line in lines.values() if line["flagged"]) == 1
CHECK
echo "forwarded: $(wc -l <"$work/inventory") serials, one flagged"
