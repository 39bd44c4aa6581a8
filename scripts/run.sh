#!/usr/bin/env bash
# Builds (if needed), starts the bus simulator with three demo nodes, then the
# tool, connected to the simulated bus with its nodes listed. Extra arguments
# go to the tool (for example --lang zh_CN).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
cd build
bus="$PWD/kvx208-bus"
rm -f "$bus"
./kvx208-sim --link "$bus" >/dev/null &
sim=$!
trap 'kill "$sim" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "$bus" ] && break; sleep 0.1; done
echo "Simulated bus with nodes 1, 2 and 10 on: $bus"
./kvx208 --port "$bus" --baud 9600 --connect "$@"
