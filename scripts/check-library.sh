#!/usr/bin/env bash
# Checks the plugin library as the client sees it: exactly the 30 ts3plugin_ entry points exported,
# and no Qt symbol version newer than the plain Qt_5 the client's own Qt provides.
set -euo pipefail
lib=${1:?usage: check-library.sh path/to/tandrel_linux_amd64.so}

exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
count=$(printf '%s\n' "$exported" | grep -c '^ts3plugin_' || true)
others=$(printf '%s\n' "$exported" | grep -v '^ts3plugin_' | grep -v '^$' || true)
if [ "$count" -ne 30 ] || [ -n "$others" ]; then
  echo "check-library: expected exactly the 30 ts3plugin_ entry points, found $count; others: $others" >&2
  exit 1
fi

qt_versions=$(objdump -p "$lib" | awk '/Version References/,0' | grep -o 'Qt_[0-9A-Za-z_.]*' | sort -u)
if [ -n "$(printf '%s\n' "$qt_versions" | grep -v '^Qt_5$' | grep -v '^$' || true)" ]; then
  echo "check-library: the library needs Qt symbol versions beyond Qt_5: $qt_versions" >&2
  exit 1
fi
echo "check-library: 30 entry points exported, Qt needs: ${qt_versions:-none}"
