#!/usr/bin/env bash
# Peak resident memory of the daemon while it captures: runs it for a few
# seconds against the stand-in light server, with the device emulation
# playing moving bars, and prints its VmHWM and where the resident pages lie.
#   bench/peak_rss.sh [build-dir] [seconds]
set -euo pipefail
dir=$(cd "${1:-build}" && pwd)
seconds=${2:-10}
work=$(mktemp -d)
daemon='' server=''
trap 'kill $daemon $server 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
printf 'video=1\npattern=bars\n' > "$work/control"
# The stand-in server on a free port, waited for as every test does.
"$dir/sim/lumacastd/lumacastd" --port 0 --port-file "$work/port" 2>"$work/server.log" &
server=$!
port=$("$(dirname "$0")/../sim/lumacastd/await-port" "$work/port" "$server") \
  || { cat "$work/server.log" >&2; exit 1; }
LD_LIBRARY_PATH="$dir/sim/lumacast" LD_PRELOAD="$dir/sim/amlogic/libamlsim.so" AMLSIM_CONTROL="$work/control" \
  "$dir/app/lumacast-aml" -s "127.0.0.1:$port" >/dev/null 2>&1 &
daemon=$!
sleep "$seconds"
grep -E 'VmHWM|VmRSS' "/proc/$daemon/status"
echo "resident kB by mapping:"
awk '/^[0-9a-f]+-[0-9a-f]+ /{name=$6; if (name == "") name="[anonymous]"} /^Rss:/{rss[name]+=$2}
     END{for (n in rss) if (rss[n] > 0) printf "%8d  %s\n", rss[n], n}' "/proc/$daemon/smaps" | sort -rn
