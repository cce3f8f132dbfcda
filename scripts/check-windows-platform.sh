#!/usr/bin/env bash
# Compiles every file of src/platform/ for Windows (syntax and types only, nothing is linked),
# so a POSIX-only header or call outside its guard fails here and not first on a Windows
# machine. The Windows compiler sees the Windows headers and, of the Linux ones, only the
# header-only libraries the platform layer uses (nlohmann-json, {fmt}): a file that reaches for
# anything else of the Linux system (OpenSSL, pwd.h, unistd.h's relatives) without its guard
# stops the check.
set -euo pipefail
cd "$(dirname "$0")/.."

CXX=${HALVO_WINDOWS_CXX:-x86_64-w64-mingw32-g++-posix}
if ! command -v "$CXX" >/dev/null 2>&1; then
  echo "check-windows-platform: $CXX not found (Debian package g++-mingw-w64-x86-64-posix)" >&2
  exit 1
fi

inc=$(mktemp -d)
trap 'rm -rf "$inc"' EXIT
for lib in nlohmann fmt; do
  src=/usr/include/$lib
  [ -d "$src" ] || { echo "check-windows-platform: $src missing" >&2; exit 1; }
  ln -s "$src" "$inc/$lib"
done

files=(src/platform/*.cpp)
flags=(-fsyntax-only -std=c++20 -Wall -Wextra -Wshadow -Wconversion -Werror -Isrc -isystem "$inc")

pids=()
logs=()
for f in "${files[@]}"; do
  log="$inc/$(basename "$f").log"
  "$CXX" "${flags[@]}" "$f" >"$log" 2>&1 &
  pids+=($!)
  logs+=("$log")
done

failed=0
for i in "${!files[@]}"; do
  if wait "${pids[$i]}"; then
    echo "windows syntax ok: ${files[$i]}"
  else
    echo "windows syntax FAILED: ${files[$i]}"
    cat "${logs[$i]}"
    failed=1
  fi
done

if [ "$failed" -ne 0 ]; then
  echo "check-windows-platform: failed" >&2
  exit 1
fi
echo "check-windows-platform: ${#files[@]} files of src/platform/ compile for Windows"
