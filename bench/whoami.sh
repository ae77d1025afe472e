#!/usr/bin/env bash
# Times one `kelvo auth whoami` round trip against a local kelvo-sim, next to
# curl sending the same Connect request, so the client's own overhead (start,
# configuration, HTTP and protobuf work) shows against a bare HTTP client.
#
#   bench/whoami.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR defaults to build/dev; RUNS to 50. Uses hyperfine when it is
# installed (Debian package "hyperfine"), else a plain timing loop.
# Everything stays on 127.0.0.1.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/dev}
runs=${2:-50}
kelvo=${KELVO_BIN:-$build/src/kelvo}
sim=${KELVO_SIM_BIN:-$build/sim/kelvo-sim}
for bin in "$kelvo" "$sim"; do
  [[ -x $bin ]] || { echo "missing $bin: build the kelvo and kelvo-sim targets first" >&2; exit 1; }
done

work=$(mktemp -d)
sim_pid=
cleanup() {
  [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$sim" --listen 127.0.0.1:0 >"$work/sim.out" 2>&1 &
sim_pid=$!
url=
for _ in $(seq 100); do
  url=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$work/sim.out" | head -1 || true)
  [[ -n $url ]] && grep -q ready "$work/sim.out" && break
  sleep 0.05
done
[[ -n $url ]] || { echo "kelvo-sim did not start:" >&2; cat "$work/sim.out" >&2; exit 1; }

token=$(curl -sf -X POST -H 'Content-Type: application/json' -d '{}' "$url/_sim/tokens/issue" |
  sed -n 's/.*"access_token":"\([^"]*\)".*/\1/p')
[[ -n $token ]] || { echo "cannot obtain a token from kelvo-sim" >&2; exit 1; }

# WhoAmIRequest{version: 1} in the binary encoding: field 1, varint 1.
printf '\x08\x01' >"$work/whoami.bin"
mkdir -p "$work/home"
export HOME=$work/home KELVO_CONFIG=$work/home/config.yaml KELVO_TOKEN=$token KELVO_BASE_URL=$url

kelvo_cmd="$kelvo auth whoami"
curl_cmd="curl -sf -o /dev/null -X POST -H 'Content-Type: application/proto' -H 'Connect-Protocol-Version: 1'"
curl_cmd+=" -H 'Authorization: Bearer $token' --data-binary @$work/whoami.bin $url/kelvo.v1.KelvoService/WhoAmI"

# Both must work before they are timed.
$kelvo_cmd >/dev/null
eval "$curl_cmd"

if command -v hyperfine >/dev/null; then
  hyperfine --warmup 3 --runs "$runs" -n "kelvo auth whoami" "$kelvo_cmd" -n "curl (same request)" "$curl_cmd"
else
  time_it() {
    local name=$1 cmd=$2 start end
    start=$(date +%s%N)
    for _ in $(seq "$runs"); do eval "$cmd" >/dev/null; done
    end=$(date +%s%N)
    awk -v n="$runs" -v ns=$((end - start)) -v name="$name" \
      'BEGIN { printf "%-22s %8.2f ms mean over %d runs\n", name, ns / n / 1e6, n }'
  }
  time_it "kelvo auth whoami" "$kelvo_cmd"
  time_it "curl (same request)" "$curl_cmd"
fi
