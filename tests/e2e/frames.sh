# Helpers for scripts that watch the game's window under Xvfb; sourced, not run.
# Needs xdotool and ImageMagick (import, convert).

# Clock in milliseconds since bf_clock_start, without a fork per reading.
bf_clock_start() { bf_t0=${EPOCHREALTIME/./}; }
bf_ms() { local t=${EPOCHREALTIME/./}; echo $(((t - bf_t0) / 1000)); }

# Waits up to $1 seconds for the game's window to be mapped; prints its id, or nothing.
bf_find_window() {
  timeout "$1" xdotool search --sync --onlyvisible --name '^Brakenfold$' 2>/dev/null | head -n1
}

# Grabs the client area of window $1 into the PPM file $2.
bf_grab() { import -silent -window "$1" "$2" 2>/dev/null; }

# Spread of the pixel values of $1 (0..1): 0 for a window that shows one flat colour.
bf_spread() { convert "$1" -format '%[fx:standard_deviation]' info: 2>/dev/null; }

# Largest and mean per-channel difference (0..1) of images $1 and $2, within the box $3
# (WxH+X+Y) when given; prints "max mean".
bf_delta() {
  local crop=()
  [ -n "${3:-}" ] && crop=(-crop "$3" +repage)
  convert "$1" "$2" "${crop[@]}" -compose difference -composite \
    -format '%[fx:maxima] %[fx:mean]' info: 2>/dev/null
}

# Waits up to $2 ms (on bf_ms's clock) for window $1 to show a first picture: grabs into $3 until
# the grab is not one flat colour. Returns 1 when none came.
bf_wait_first_frame() {
  local spread
  while [ "$(bf_ms)" -lt "$2" ]; do
    if bf_grab "$1" "$3"; then
      spread=$(bf_spread "$3")
      awk -v s="${spread:-0}" 'BEGIN { exit !(s > 0.02) }' && return 0
    fi
    sleep 0.02
  done
  return 1
}
