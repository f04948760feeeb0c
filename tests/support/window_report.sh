# Shell helpers for the end-to-end scripts; source this file.

# Prints where an X window is and what it is called, as "name value" lines for a test to read:
# left, top, width, height (of the client area) and caption.
bf_report_window() {
  local info
  info=$(xwininfo -id "$1")
  echo "left $(awk '/Absolute upper-left X/ {print $4}' <<<"$info")"
  echo "top $(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")"
  echo "width $(awk '/^ *Width:/ {print $2}' <<<"$info")"
  echo "height $(awk '/^ *Height:/ {print $2}' <<<"$info")"
  echo "caption $(xdotool getwindowname "$1")"
}
