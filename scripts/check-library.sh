#!/usr/bin/env bash
# Checks the plugin library as the client and a player's system see it:
#   - exactly the 30 ts3plugin_ entry points exported;
#   - no Qt symbol version newer than the plain Qt_5 the client's own Qt provides;
#   - every Qt symbol it imports exists since Qt 5.6 at the latest, going by the first versions
#     Debian's Qt packages record for their symbols (the client ships an older Qt than ours), and
#     none has a standard-library type in its signature (the client's Qt is built against another
#     C++ standard library, so such a symbol would not be found);
#   - it needs no library but the client's Qt (Core, Gui, Widgets, Sql), libstdc++, libgcc_s and
#     glibc's own, and carries no RPATH/RUNPATH (an empty entry there searches the current folder);
#   - with --portable, the library a player installs: at most glibc 2.31, GLIBCXX_3.4.28 and
#     CXXABI_1.3.12 (Ubuntu 20.04, Debian 11, older SteamOS).
# Takes the library or the Tandrel.ts3_plugin package holding it.
#   scripts/check-library.sh [--portable] path/to/tandrel_linux_amd64.so|path/to/Tandrel.ts3_plugin
# The Qt symbol files are read from TANDREL_QT_SYMBOLS_DIR (default /var/lib/dpkg/info, where the
# libqt5*5 packages leave them).
set -euo pipefail

portable=0
if [ "${1:-}" = "--portable" ]; then
  portable=1
  shift
fi
lib=${1:?usage: check-library.sh [--portable] path/to/tandrel_linux_amd64.so|path/to/Tandrel.ts3_plugin}
[ -f "$lib" ] || { echo "check-library: no such file: $lib" >&2; exit 1; }

# Newest Qt release whose API the plugin may use, and the newest symbol versions of the system
# libraries a portable build may ask for.
readonly QT_MAX_MINOR=6
readonly GLIBC_MAX=2.31 GLIBCXX_MAX=3.4.28 CXXABI_MAX=1.3.12
readonly ALLOWED_NEEDED="libQt5Core.so.5 libQt5Gui.so.5 libQt5Widgets.so.5 libQt5Sql.so.5
  libstdc++.so.6 libgcc_s.so.1 libm.so.6 libc.so.6 libpthread.so.0 libdl.so.2 librt.so.1
  ld-linux-x86-64.so.2"
symbols_dir=${TANDREL_QT_SYMBOLS_DIR:-/var/lib/dpkg/info}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if [[ "$lib" == *.ts3_plugin ]]; then
  unzip -q -d "$tmp/package" "$lib" plugins/tandrel_linux_amd64.so ||
    { echo "check-library: $lib holds no plugins/tandrel_linux_amd64.so" >&2; exit 1; }
  lib=$tmp/package/plugins/tandrel_linux_amd64.so
fi

failures=0
fail() {
  echo "check-library: $*" >&2
  failures=$((failures + 1))
}

# Entry points.
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
count=$(printf '%s\n' "$exported" | grep -c '^ts3plugin_' || true)
others=$(printf '%s\n' "$exported" | grep -v '^ts3plugin_' | grep -v '^$' || true)
if [ "$count" -ne 30 ] || [ -n "$others" ]; then
  fail "expected exactly the 30 ts3plugin_ entry points, found $count; others: $others"
fi

dump=$(objdump -p "$lib")

# Qt symbol versions.
qt_versions=$(printf '%s\n' "$dump" | awk '/Version References/,0' | grep -o 'Qt_[0-9A-Za-z_.]*' | sort -u || true)
if [ -n "$(printf '%s\n' "$qt_versions" | grep -v '^Qt_5$' | grep -v '^$' || true)" ]; then
  fail "the library needs Qt symbol versions beyond Qt_5: $(echo $qt_versions)"
fi

# Qt symbols, each looked up in Debian's record of the release that introduced it.
nm -D --undefined-only "$lib" | awk '{print $NF}' | grep '@Qt_' | sort -u >"$tmp/qt-imports" || true
symbol_files=()
for package in libqt5core5a libqt5gui5 libqt5widgets5 libqt5sql5; do
  file=$symbols_dir/$package:amd64.symbols
  if [ ! -f "$file" ]; then
    fail "no $file to look the Qt symbols up in; install $package (scripts/setup.sh does)"
  fi
  symbol_files+=("$file")
done
qt_count=$(wc -l <"$tmp/qt-imports")
if [ "$failures" -eq 0 ]; then
  # A symbol line is ' name@Version first-version [dependency]'; private API is recorded as '0'.
  cat "${symbol_files[@]}" | awk '/^ / {print $1, $2}' >"$tmp/qt-first-versions"
  awk -v max_minor="$QT_MAX_MINOR" '
    NR == FNR { first[$1] = $2; next }
    {
      if (!($1 in first)) { print "unknown", $1; next }
      n = split(first[$1], part, /[.~]/)
      if (first[$1] == "0") print "private", $1
      else if (part[1] != 5 || part[2] + 0 > max_minor) print first[$1], $1
    }' "$tmp/qt-first-versions" "$tmp/qt-imports" >"$tmp/qt-too-new"
  if [ -s "$tmp/qt-too-new" ]; then
    fail "Qt symbols newer than Qt 5.$QT_MAX_MINOR, private or unknown (first version, symbol):"
    while read -r version symbol; do
      printf '  %-10s %s\n' "$version" "$(printf '%s' "$symbol" | c++filt)" >&2
    done <"$tmp/qt-too-new"
  fi
fi
std_in_qt=$(c++filt <"$tmp/qt-imports" | grep 'std::' || true)
if [ -n "$std_in_qt" ]; then
  fail "Qt symbols with standard-library types, which the client's Qt does not have:"
  printf '  %s\n' "$std_in_qt" >&2
fi

# Needed libraries and search paths.
needed=$(printf '%s\n' "$dump" | awk '$1 == "NEEDED" {print $2}')
for library in $needed; do
  case " $(echo $ALLOWED_NEEDED) " in
    *" $library "*) ;;
    *) fail "needs $library, which a player's system or the client may not have" ;;
  esac
done
runpath=$(printf '%s\n' "$dump" | awk '$1 == "RUNPATH" || $1 == "RPATH" {print $1 " " $2}')
if [ -n "$runpath" ]; then
  fail "carries a library search path it does not need: $runpath"
fi

# System library versions.
newest() { # prefix: the newest version of that prefix the library asks for
  printf '%s\n' "$dump" | awk '/Version References/,0' | grep -o "$1[0-9.]*" | sed "s/^$1//" | sort -V | tail -n 1
}
glibc=$(newest GLIBC_)
glibcxx=$(newest GLIBCXX_)
cxxabi=$(newest CXXABI_)
gcc=$(newest GCC_)
if [ "$portable" -eq 1 ]; then
  over() { [ -n "$1" ] && [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n 1)" != "$2" ]; }
  if over "$glibc" "$GLIBC_MAX"; then fail "needs GLIBC_$glibc, more than $GLIBC_MAX"; fi
  if over "$glibcxx" "$GLIBCXX_MAX"; then fail "needs GLIBCXX_$glibcxx, more than $GLIBCXX_MAX"; fi
  if over "$cxxabi" "$CXXABI_MAX"; then fail "needs CXXABI_$cxxabi, more than $CXXABI_MAX"; fi
fi

if [ "$failures" -ne 0 ]; then
  echo "check-library: $failures problem(s) in $1" >&2
  exit 1
fi
echo "check-library: 30 entry points exported; $qt_count Qt symbols, none newer than Qt 5.$QT_MAX_MINOR; Qt needs:" \
  "${qt_versions:-none}; needs GLIBC_$glibc GLIBCXX_$glibcxx CXXABI_$cxxabi GCC_$gcc;" \
  "NEEDED: $(echo $needed)"
