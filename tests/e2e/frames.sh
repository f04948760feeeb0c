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
