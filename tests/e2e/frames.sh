# Helpers for scripts that look at the game's window under Xvfb; sourced, not run.
# Needs ImageMagick (import, convert).

# Clock in milliseconds since bf_clock_start, without a fork per reading; bf_us_to_ms turns a
# microsecond time of the same clock (game_watch prints those) into one of its readings.
bf_clock_start() { bf_t0=${EPOCHREALTIME/./}; }
bf_ms() { local t=${EPOCHREALTIME/./}; echo $(((t - bf_t0) / 1000)); }
bf_us_to_ms() { echo $((($1 - bf_t0) / 1000)); }

# Grabs the client area of window $1 into the PPM file $2.
bf_grab() { import -silent -window "$1" "$2" 2>/dev/null; }

# Largest and mean per-channel difference (0..1) of images $1 and $2, within the box $3
# (WxH+X+Y) when given; prints "max mean".
bf_delta() {
  local crop=()
  [ -n "${3:-}" ] && crop=(-crop "$3" +repage)
  convert "$1" "$2" "${crop[@]}" -compose difference -composite \
    -format '%[fx:maxima] %[fx:mean]' info: 2>/dev/null
}

# Starts game_watch ($watch) on the window $wid for $2 ms over the regions that follow, writing
# to $1, and returns once it holds its reference pictures (its process id in $watcher). It runs ahead of other work where the system
# allows (as root), so that a build beside the test does not make it miss a 50 ms flash.
watch_start() {
  local out=$1 duration=$2
  shift 2
  "$watch" changes "$wid" "$duration" "$@" >"$out" &
  watcher=$!
  renice -n -5 -p "$watcher" >/dev/null 2>&1 || true
  for _ in $(seq 300); do
    grep -q '^ready' "$out" && return 0
    sleep 0.01
  done
}
# From a watch: when region $2 first differed from its reference by a mean of $3 or more
# ("on"), and when after that it first came back within 0.002 ("off"); ms on our clock.
first_on() { awk -v r="$2" -v t="$3" '$2 == r && $4 >= t { print $1; exit }' "$1"; }
first_off() { awk -v r="$2" -v from="$3" '$1 > from && $2 == r && $4 <= 0.002 { print $1; exit }' "$1"; }
# From a watch: the most blood-red pixels region $2 showed up to time $3 (us).
most_red() { awk -v r="$2" -v until="$3" '$2 == r && $1 <= until && $5 > most { most = $5 } END { print most + 0 }' "$1"; }
