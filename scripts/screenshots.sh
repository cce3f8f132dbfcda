#!/usr/bin/env bash
# Makes the README's screenshots in docs/images/ from the real window program: it runs `halvo`
# against the stand-alone fake exchange (`halvo-fake-exchange`) on a virtual X display
# (xvfb-run), with a throw-away data folder, switches auto-trading on and starts the engine so it
# opens paper positions in the fake market, waits while their prices move, and captures the
# dashboard and the scanner tab. It does so at 1366x768 (the most common laptop screen) and at
# 1920x1080, in English and in Japanese: docs/images/<dashboard|scanner>-<W>x<H>-<en|ja>.png.
# Before the captures it checks that the installed fonts have a glyph for every script the
# twenty languages use.
#
# It builds both programs in the sanitizer build folder of scripts/test.sh (build/asan, preset
# `asan`); HALVO_SHOTS_BUILD_DIR names another configured build folder that has the test
# targets (e.g. one configured with -DHALVO_BUILD_TESTS=ON). HALVO_SHOTS_WAIT sets how many
# seconds the engine trades before the dashboard capture (default 60), and
# CMAKE_BUILD_PARALLEL_LEVEL the number of build jobs (default: all cores). Nothing outside the
# temporary folder and docs/images/ is written; every process it starts ends with it.
# shellcheck disable=SC2317  # the clean-up and the checks run through trap and wait_for
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# Screen sizes and languages of the pictures.
readonly SCREENS="1366x768 1920x1080" LANGS="en ja"

# ---- second stage: runs inside xvfb-run, once per screen size and language ----------------
if [ "${1:-}" = "--capture" ]; then
  bin=$2 screen_w=$3 screen_h=$4 lang=$5
  wait_s=${HALVO_SHOTS_WAIT:-60}
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/halvo-shots.XXXXXX")
  fake_pid="" halvo_pid=""

  cleanup() {
    local rc=$?
    trap - EXIT INT TERM
    for pid in $halvo_pid $fake_pid; do
      kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in $halvo_pid $fake_pid; do
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    done
    if [ "$rc" -ne 0 ] && [ -d "$tmp" ]; then
      echo "--- halvo output (last lines) ---" >&2
      tail -n 30 "$tmp/halvo.out" >&2 2>/dev/null || true
      echo "--- engine log (last lines) ---" >&2
      tail -n 30 "$tmp/Brindeck/Halvo Demo/logs/"*.log >&2 2>/dev/null || true
    fi
    rm -rf "$tmp"
    exit "$rc"
  }
  trap cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM

  fail() {
    echo "screenshots: $*" >&2
    exit 1
  }
  # Polls a command for up to $1 seconds.
  wait_for() {
    local secs=$1
    shift
    for _ in $(seq $((secs * 5))); do
      if "$@"; then return 0; fi
      sleep 0.2
    done
    return 1
  }

  # A data folder with settings, keys and a Telegram bot, as a user would have after setup.
  # The plain key files are sealed in place on first read with a key file kept here too.
  data="$tmp/Brindeck/Halvo Demo"
  mkdir -p "$data" "$tmp/config" "$tmp/keys"
  cat >"$data/config.json" <<EOF
{
  "language": "$lang",
  "telegram_enabled": true
}
EOF
  cat >"$data/mexc_keys.json" <<'EOF'
{"api_key": "mx0vglDemoScreenshotKey", "api_secret": "demo-screenshot-secret"}
EOF
  cat >"$data/telegram.json" <<'EOF'
{"token": "123456789:DemoScreenshotToken", "chat_id": "424242"}
EOF
  # The first-run wizard was finished.
  : >"$data/.onboarding_done"

  "$bin/halvo-fake-exchange" >"$tmp/fake.env" 2>"$tmp/fake.log" &
  fake_pid=$!
  wait_for 20 grep -q '^HALVO_TELEGRAM_BASE_URL=' "$tmp/fake.env" || fail "the fake exchange did not start"
  set -a
  # shellcheck disable=SC1091
  . "$tmp/fake.env"
  set +a

  unset QT_QPA_PLATFORM WAYLAND_DISPLAY
  LOCALAPPDATA="$tmp" HOME="$tmp" XDG_CONFIG_HOME="$tmp/config" HALVO_PROTECT_KEY_FILE="$tmp/keys/user.key" \
    LANG=C.UTF-8 LC_ALL=C.UTF-8 ASAN_OPTIONS="detect_leaks=0:${ASAN_OPTIONS:-}" \
    "$bin/halvo" >"$tmp/halvo.out" 2>&1 &
  halvo_pid=$!

  win=$(timeout 60 xdotool search --sync --onlyvisible --name '^Halvo Demo' | head -n 1) ||
    fail "the window did not appear"
  [ -n "$win" ] || fail "the window did not appear"
  # No window manager runs here, so the window is placed and sized by hand.
  xdotool windowmove "$win" 0 0 windowsize "$win" "$screen_w" "$screen_h"
  sleep 2
  xdotool windowfocus --sync "$win"
  sleep 1

  # The window gives keyboard focus to the first control of the top bar, the language flag;
  # Tab leads to the auto-trade switch (switched on) and then to Start (pressed).
  xdotool key --delay 300 Tab space Tab space
  logs="$data/logs"
  wait_for 60 grep -qs 'Bot started' "$logs"/*.log || fail "the engine did not start (no 'Bot started' in the log)"
  opened() {
    local n
    n=$(grep -cE '^    "[A-Z0-9]+_USDT": \{' "$data/state.json" 2>/dev/null) || true
    [ "${n:-0}" -ge "$1" ]
  }
  wait_for 90 opened 1 || fail "no paper position was opened"
  echo "screenshots: engine running; letting it trade for ${wait_s}s"
  sleep "$wait_s"
  echo "screenshots: open trades: $(grep -oE '^    "[A-Z0-9]+_USDT"' "$data/state.json" | tr -d ' "' | paste -sd, -)"

  mkdir -p "$root/docs/images"
  name="${screen_w}x${screen_h}-$lang"
  import -window "$win" "$root/docs/images/dashboard-$name.png"

  # The tab bar sits right below the top bar (120 pixels high) and starts at the left edge: a
  # click there selects the first tab, the dashboard, and one wheel step down the next one, the
  # scanner, whatever the tabs' widths.
  xdotool mousemove 20 135 click 1 sleep 0.5 click 5
  sleep 2
  import -window "$win" "$root/docs/images/scanner-$name.png"
  echo "screenshots: wrote docs/images/dashboard-$name.png and docs/images/scanner-$name.png"
  exit 0
fi

# ---- first stage: packages, build, then the second stage on a virtual display ------------------
bash scripts/install-deps.sh
build=${HALVO_SHOTS_BUILD_DIR:-build/asan}
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
if [ ! -f "$build/CMakeCache.txt" ]; then
  [ "$build" = build/asan ] || { echo "screenshots: $build is not a configured build folder" >&2; exit 1; }
  cmake --preset asan
fi
cmake --build "$build" -j "$jobs" --target halvo halvo-fake-exchange
case $build in /*) ;; *) build="$root/$build" ;; esac

# A glyph for every script of the twenty languages: Devanagari, Thai, Arabic, Urdu's own
# letters, Han, kana and Hangul. Without one the window draws empty boxes.
for ch in 0915 0E01 0627 0688 4E2D 3042 AC00; do
  fc-list ":charset=$ch" family | grep -q . || { echo "screenshots: no font has U+$ch" >&2; exit 1; }
done

stage=""
stop_stage() {
  [ -z "$stage" ] || kill -TERM -- "-$stage" 2>/dev/null || true
  [ -z "$stage" ] || wait "$stage" 2>/dev/null || true
  exit "$1"
}
trap 'stop_stage 130' INT
trap 'stop_stage 143' TERM
for screen in $SCREENS; do
  for lang in $LANGS; do
    w=${screen%x*} h=${screen#*x}
    # In a process group of its own, so a stop of this script reaches the display server, the
    # second stage and the programs it started all at once.
    setsid xvfb-run -a -s "-screen 0 ${w}x${h}x24 -nolisten tcp" bash "$0" --capture "$build/bin" "$w" "$h" "$lang" &
    stage=$!
    wait "$stage"
    stage=""
  done
done
