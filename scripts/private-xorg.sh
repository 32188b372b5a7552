# Sourced by scripts that need a private X server: starts Xorg with the dummy video driver
# and scripts/demo-xorg.conf (1024x768, 800x600 and 640x480 at 32 bits per pixel, starting
# at 1024x768), exports DISPLAY, and stops the server when the calling script exits.
# Needs: $work, a temporary folder the caller removes.
private_xorg_pid=""
stop_private_xorg() {
  if [[ -n "$private_xorg_pid" ]]; then
    kill "$private_xorg_pid" 2>/dev/null && wait "$private_xorg_pid" 2>/dev/null || true
  fi
}
start_private_xorg() {
  local conf
  conf="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/demo-xorg.conf"
  # -displayfd makes the server pick a free display and write its number to fd 3.
  Xorg -noreset -nolisten tcp -config "$conf" -logfile "$work/Xorg.log" \
    -displayfd 3 3>"$work/display" >/dev/null 2>&1 &
  private_xorg_pid=$!
  for _ in $(seq 150); do [[ -s "$work/display" ]] && break; sleep 0.1; done
  if [[ ! -s "$work/display" ]]; then
    echo "the private X server did not start; its log:" >&2
    tail -n 20 "$work/Xorg.log" >&2 || true
    return 1
  fi
  export DISPLAY=":$(tr -d '\n' <"$work/display")"
}
