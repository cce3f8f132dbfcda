#!/usr/bin/env bash
# Makes the README's screenshots in docs/images/ from the real window program: it runs `halvo`
# against the stand-alone fake exchange (`halvo-fake-exchange`) on a virtual X display
# (xvfb-run), with a throw-away data folder, and captures three sets of pictures:
#  - dashboard: switches auto-trading on and starts the engine so it opens paper positions in
#    the fake market, waits while their prices move, and captures the dashboard and the scanner
#    tab, at 1366x768 (the most common laptop screen) and at 1920x1080, in English and in
#    Japanese: docs/images/<dashboard|scanner>-<W>x<H>-<en|ja>.png.
#  - pages: with three weeks of closed trades and equity snapshots in the data folder, the
#    statistics and insight tabs at 1366x768 in English and Arabic, each at its top and
#    scrolled down to its charts:
#    docs/images/<statistics|statistics-charts|insight|insight-forecast>-1366x768-<en|ar>.png.
#  - wizard: the first-run wizard (no finished-setup marker) on its welcome page and its last
#    page, at 1366x768 in English and Arabic: docs/images/wizard-<welcome|terms>-1366x768-<en|ar>.png.
# The sets to make are named as arguments (default: all three). Before the captures it checks
# that the installed fonts have a glyph for every script the twenty languages use.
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

# Screen sizes and languages of the pictures: the dashboard set, then the pages and wizard sets.
readonly SCREENS="1366x768 1920x1080" LANGS="en ja"
readonly PAGE_SCREEN="1366x768" PAGE_LANGS="en ar"

# ---- second stage: runs inside xvfb-run, once per screen size and language ----------------
if [ "${1:-}" = "--capture" ]; then
  bin=$2 screen_w=$3 screen_h=$4 lang=$5 set=$6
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
  # The first-run wizard was finished, except for the wizard's own pictures.
  [ "$set" = wizard ] || : >"$data/.onboarding_done"
  if [ "$set" = pages ]; then
    # Three weeks of closed trades (two a day) and an equity snapshot every three hours that
    # follows them, ending at the paper account's starting balance.
    awk -v days=21 -v today="$(date +%s)" '
      function iso(t) { return strftime("%Y-%m-%dT%H:%M:%S", t) }
      BEGIN {
        srand(7)
        n = 0; total = 0
        for (d = days; d >= 1; d--) for (k = 0; k < 2; k++) {
          p = (rand() < 0.62 ? 1 : -1.6) * (2 + rand() * 14)
          t[n] = today - d * 86400 + 3600 * (9 + 6 * k); pnl[n] = p; total += p; n++
        }
        printf "{\"trades\": ["
        for (i = 0; i < n; i++)
          printf "%s{\"order_id\": \"demo_SHOT%d_USDT_%.0f\", \"symbol\": \"SHOT%d_USDT\", \"pnl\": %.4f, \"closed_at\": \"%s\", \"source\": \"demo\"}",
                 (i ? ", " : ""), i, t[i] * 1000, i, pnl[i], iso(t[i])
        printf "], \"last_sync\": \"%s\", \"excluded_order_ids\": []}\n", iso(today)
        eq = 1000 - total; j = 0
        printf "[" > "/dev/stderr"
        for (s = today - days * 86400; s < today - 3600; s += 10800) {
          while (j < n && t[j] <= s) { eq += pnl[j]; j++ }
          printf "%s{\"ts\": \"%s\", \"balance\": %.4f, \"equity\": %.4f}", (s > today - days * 86400 ? "," : ""),
                 iso(s), eq, eq > "/dev/stderr"
        }
        printf "]\n" > "/dev/stderr"
      }' >"$data/pnl_history.json" 2>"$data/equity_history.json"
  fi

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
  mkdir -p "$root/docs/images"
  name="${screen_w}x${screen_h}-$lang"

  if [ "$set" = wizard ]; then
    # The wizard places itself in the middle of the screen. Its Next button stands at the
    # right end of the bottom bar; six presses lead to the last page.
    sleep 3
    import -window "$win" "$root/docs/images/wizard-welcome-$name.png"
    eval "$(xdotool getwindowgeometry --shell "$win")"
    for _ in 1 2 3 4 5 6; do
      xdotool mousemove $((X + WIDTH - 70)) $((Y + HEIGHT - 36)) click 1
      sleep 0.7
    done
    sleep 1
    import -window "$win" "$root/docs/images/wizard-terms-$name.png"
    echo "screenshots: wrote docs/images/wizard-welcome-$name.png and docs/images/wizard-terms-$name.png"
    exit 0
  fi
  # No window manager runs here, so the window is placed and sized by hand.
  xdotool windowmove "$win" 0 0 windowsize "$win" "$screen_w" "$screen_h"
  sleep 2
  xdotool windowfocus --sync "$win"
  sleep 1

  # The tab bar sits right below the top bar (120 pixels high). Its first tab, the dashboard,
  # stands at the left end (the right end in a right-to-left language); each wheel step down
  # over the bar selects the next tab, whatever the tabs' widths.
  first_tab_x=20
  [ "$lang" = ar ] && first_tab_x=$((screen_w - 20))
  select_tab() {
    xdotool mousemove "$first_tab_x" 135 click 1
    sleep 0.5
    for _ in $(seq "$1"); do xdotool click 5; sleep 0.3; done
    # The pointer leaves the page, so no hover box shows.
    xdotool mousemove "$first_tab_x" 135
    sleep 3
  }

  # Turns the wheel `$1` steps down over the middle of the page, then takes the pointer away.
  scroll_page() {
    xdotool mousemove $((screen_w / 2)) $((screen_h / 2))
    for _ in $(seq "$1"); do xdotool click 5; sleep 0.1; done
    xdotool mousemove "$first_tab_x" 135
    sleep 2
  }

  if [ "$set" = pages ]; then
    # Each page at its top, then scrolled down to its charts.
    select_tab 4
    import -window "$win" "$root/docs/images/statistics-$name.png"
    scroll_page 9
    import -window "$win" "$root/docs/images/statistics-charts-$name.png"
    select_tab 5
    import -window "$win" "$root/docs/images/insight-$name.png"
    scroll_page 80
    import -window "$win" "$root/docs/images/insight-forecast-$name.png"
    echo "screenshots: wrote docs/images/<statistics|statistics-charts|insight|insight-forecast>-$name.png"
    exit 0
  fi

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

  import -window "$win" "$root/docs/images/dashboard-$name.png"

  select_tab 1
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
capture() {
  local screen=$1 lang=$2 set=$3
  local w=${screen%x*} h=${screen#*x}
  # In a process group of its own, so a stop of this script reaches the display server, the
  # second stage and the programs it started all at once.
  setsid xvfb-run -a -s "-screen 0 ${w}x${h}x24 -nolisten tcp" bash "$0" --capture "$build/bin" "$w" "$h" "$lang" "$set" &
  stage=$!
  wait "$stage"
  stage=""
}
sets=${*:-dashboard pages wizard}
for set in $sets; do
  case $set in
    dashboard)
      for screen in $SCREENS; do
        for lang in $LANGS; do capture "$screen" "$lang" dashboard; done
      done
      ;;
    pages | wizard)
      for lang in $PAGE_LANGS; do capture "$PAGE_SCREEN" "$lang" "$set"; done
      ;;
    *)
      echo "screenshots: unknown set '$set' (dashboard, pages, wizard)" >&2
      exit 2
      ;;
  esac
done
