#!/usr/bin/env bash
# Installs what is missing, builds the plugin and the client simulator, and starts the simulator with
# the plugin loaded (tandrel-render, the radio effect on WAV files, is built beside it). Extra
# arguments go to tandrel-host (try --help). Stop it with Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j2 --target tandrel tandrel-host tandrel-render
exec build/tandrel-host "$@"
