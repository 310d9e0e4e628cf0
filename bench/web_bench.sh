#!/usr/bin/env bash
# Measures the web client's download against curl, in one run on the same
# server and the same bytes: a body of SIZE bytes (default 1 GiB) served
# over loopback, plain HTTP and HTTPS, fetched to a file by tools/zqfetch
# (DownloadUrlToFile) and by curl. Reports each client's best time of
# REPEAT runs (default 3), the ratio ours/curl, and our peak resident
# memory (the largest of the runs, as zqfetch reports it).
#
#   bench/web_bench.sh [BUILD_DIR]      (default: build; needs zqfetch)
#
# The server is tests/hostileserver.py in its "huge" mode (a body made
# from a 1 MiB block, with its Content-Length), over TLS with a
# self-signed certificate for 127.0.0.1 made by openssl req. Environment:
# SIZE (bytes), REPEAT, BENCH_WORK (work directory, default a new one under
# /tmp, removed at the end). Needs SIZE of free space. Not run by CI.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
zqfetch=$build/zqfetch
size=${SIZE:-1073741824}
repeat=${REPEAT:-3}
[ -x "$zqfetch" ] || { echo "web_bench: no $zqfetch; build first" >&2; exit 1; }
for tool in curl openssl python3; do
    command -v "$tool" > /dev/null || { echo "web_bench: $tool is missing" >&2; exit 1; }
done

if [ -n "${BENCH_WORK:-}" ]; then
    work=$BENCH_WORK
    mkdir -p "$work"
else
    work=$(mktemp -d /tmp/webbench.XXXXXX)
fi
server_pid=
cleanup() {
    if [ -n "$server_pid" ]; then kill "$server_pid" 2> /dev/null || true; fi
    if [ -z "${BENCH_WORK:-}" ]; then rm -rf "$work"; fi
}
trap cleanup EXIT
export ZQ_SYSTEM_ROOT=$work/root
mkdir -p "$ZQ_SYSTEM_ROOT"

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -keyout "$work/server.key" -out "$work/server.pem" -subj /CN=bench.example \
    -addext subjectAltName=IP:127.0.0.1 2> /dev/null
export SSL_CERT_FILE=$work/server.pem SSL_CERT_DIR=$work/no-such-dir

# "SECONDS PEAK_KIB" of one run of the command, which must succeed. The
# peak is what the command reports on a line "peak N" (zqfetch does), else
# 0: a parent's wait4 would count the memory of the spawning python too.
measure() {
    python3 - "$@" <<'PY'
import subprocess, sys, time
start = time.monotonic()
done = subprocess.run(sys.argv[1:], stdout=subprocess.PIPE)
took = time.monotonic() - start
if done.returncode != 0:
    sys.exit("web_bench: %s failed" % sys.argv[1])
peak = 0
for line in done.stdout.decode(errors="replace").splitlines():
    if line.startswith("peak "):
        peak = int(line.split()[1])
print("%.3f %d" % (took, peak))
PY
}

# "BEST_SECONDS PEAK_KIB" of $repeat runs; the output file is checked for
# its size and removed after each run.
best_of() {  # best_of OUT -- command...
    local out=$1; shift 2
    local best= peak=0 took kib
    for ((i = 0; i < repeat; i++)); do
        rm -f "$out"
        read -r took kib < <(measure "$@")
        [ "$(stat -c %s "$out")" = "$size" ] || { echo "web_bench: $out has the wrong size" >&2; exit 1; }
        rm -f "$out"
        if [ -z "$best" ] || awk -v t="$took" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$took; fi
        if [ "$kib" -gt "$peak" ]; then peak=$kib; fi
    done
    echo "$best $peak"
}

report() {  # report SCHEME PORT
    local scheme=$1 port=$2
    local url=$scheme://127.0.0.1:$port/file.bin
    local ours curl
    ours=$(best_of "$work/ours.bin" -- "$zqfetch" "$url" "$work/ours.bin")
    curl=$(best_of "$work/curl.bin" -- curl -sS --fail --cacert "$work/server.pem" -o "$work/curl.bin" "$url")
    set -- $ours $curl
    printf '%-5s  zqfetch %7.3f s  curl %7.3f s  ratio %5.2f  zqfetch peak %6.1f MiB\n' \
        "$scheme" "$1" "$3" "$(awk -v a="$1" -v b="$3" 'BEGIN { print a / b }')" \
        "$(awk -v k="$2" 'BEGIN { print k / 1024 }')"
}

echo "web_bench: $size bytes over loopback, best of $repeat"
for scheme in http https; do
    tls=()
    if [ "$scheme" = https ]; then tls=(--tls "$work/server.pem" "$work/server.key"); fi
    exec {out}< <(exec python3 "$src/tests/hostileserver.py" huge "$size" "${tls[@]}")
    server_pid=$!
    read -r port <&$out
    report "$scheme" "$port"
    kill "$server_pid"
    server_pid=
    exec {out}<&-
done
