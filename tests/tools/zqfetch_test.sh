#!/bin/sh
# zqfetch explains a failed fetch on stderr with the result's name and text,
# one line, besides the "result N" line on stdout, and exits 1. Loopback
# only, in a system root of its own.
#
#   zqfetch_test.sh ZQFETCH
set -u
fetch=$1
work=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2> /dev/null; rm -rf "$work"' EXIT
export ZQ_SYSTEM_ROOT="$work/root"
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A server that answers one request with 404 and says its port through a
# FIFO, with a port that was free a moment ago and is closed now.
mkfifo "$work/port"
python3 - > "$work/port" <<'PY' &
import http.server, socket

class NotFound(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_error(404)
    def log_message(self, *args):
        pass

s = http.server.HTTPServer(("127.0.0.1", 0), NotFound)
closed = socket.socket()
closed.bind(("127.0.0.1", 0))
print(s.server_address[1], closed.getsockname()[1], flush=True)
closed.close()
s.handle_request()
PY
server=$!
read -r port closed < "$work/port"

# what|URL|result|its name
while IFS='|' read -r name url result code; do
    "$fetch" "$url" "$work/out.bin" > "$work/out" 2> "$work/err"
    status=$?
    [ "$status" -eq 1 ] || fail "$name: exit $status, expected 1"
    grep -qx "result $result" "$work/out" || fail "$name: $(cat "$work/out")"
    [ "$(wc -l < "$work/err")" -eq 1 ] && grep -q "^zqfetch: $result $code: [A-Z].*\.$" "$work/err" ||
        fail "$name: stderr does not explain $result as $code: $(cat "$work/err")"
done <<TABLE
the server answers 404|http://127.0.0.1:$port/missing|13|HTTP_NO_DATA
nothing listens on the port|http://127.0.0.1:$closed/x|3|HTTP_CANNOT_CONNECT
no URL|not a url|16|HTTP_INVALID_URL
TABLE

[ "$failures" -eq 0 ] && echo "zqfetch: all passed"
exit "$failures"
