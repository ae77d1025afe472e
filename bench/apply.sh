#!/usr/bin/env bash
# Applies a manifest of many documents to a local kelvo-sim and reports the
# time per document and how many TCP connections kelvo opened for the whole
# run (one kept-alive connection is the target).
#
#   bench/apply.sh [BUILD_DIR] [DOCUMENTS] [RUNS]
#
# BUILD_DIR defaults to build/dev, DOCUMENTS to 1000, RUNS to 3. The
# documents alternate between three bots and three addons, so after the
# first six every document is a lookup and an update (two calls). Everything
# stays on 127.0.0.1.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/dev}
docs=${2:-1000}
runs=${3:-3}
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

sources=(git-proxy mcpproxy ssh-jumphost)
for ((i = 0; i < docs; i++)); do
  n=$((i / 2 % 3))
  if ((i % 2 == 0)); then
    printf -- '---\nkind: Bot\nmetadata:\n  name: bench-bot-%d\ndisplayName: Bench bot %d\nspec:\n  learningMode: true\n' "$n" "$n"
  else
    printf -- '---\nkind: Addon\nsourceRef: %s\ndisplayName: bench-addon-%d\nspec:\n  firewallBypass: true\n' \
      "${sources[$n]}" "$n"
  fi
done >"$work/manifest.yaml"

mkdir -p "$work/home"
export HOME=$work/home KELVO_CONFIG=$work/home/config.yaml KELVO_TOKEN=$token KELVO_BASE_URL=$url

# The count includes the asking request's own connection.
accepted() { curl -sf "$url/_sim/connections" | sed -n 's/.*"accepted":\([0-9]*\).*/\1/p'; }

printf '%d documents, %s\n' "$docs" "$kelvo"
for ((run = 1; run <= runs; run++)); do
  before=$(accepted)
  start=$(date +%s%N)
  "$kelvo" apply -f "$work/manifest.yaml" >"$work/out.txt"
  end=$(date +%s%N)
  after=$(accepted)
  lines=$(wc -l <"$work/out.txt")
  ((lines == docs)) || { echo "expected $docs lines, got $lines" >&2; exit 1; }
  awk -v run="$run" -v ns=$((end - start)) -v n="$docs" -v conns=$((after - before - 1)) \
    -v created="$(grep -c ' created$' "$work/out.txt" || true)" \
    'BEGIN { printf "run %d: %8.1f ms total, %6.3f ms per document, %d created, %d TCP connection(s)\n",
             run, ns / 1e6, ns / n / 1e6, created, conns }'
done
