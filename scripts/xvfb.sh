# Sourced by the shell tests and benchmarks that need a private X server.
#   start_xvfb FIRST LAST SCREEN LOG  ->  sets XVFB_PID and XVFB_DISPLAY (":N"), or returns 1
# Claims the number with the same lock files as ui/testing/Xvfb.h, so scripts and GUI tests
# running side by side never try one number at once (an Xvfb that fails on a taken number
# removes the winner's socket on its way out), and takes the display as ours only when our
# server reports it ready through -displayfd.
start_xvfb() {
  local first=$1 last=$2 screen=$3 log=$4 n claim ready pid
  XVFB_PID="" XVFB_DISPLAY=""
  ready=$(mktemp /tmp/.tavi-xvfb-ready.XXXXXX)
  for n in $(seq "$first" "$last"); do
    exec {claim}>>"/tmp/.tavi-xvfb-$n.lock" || continue
    if ! flock -n "$claim" || [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; then
      exec {claim}>&-
      continue
    fi
    : >"$ready"
    Xvfb ":$n" -screen 0 "$screen" -nolisten tcp -noreset -displayfd 3 3>"$ready" >"$log" 2>&1 {claim}>&- &
    pid=$!
    # Up to 60 s on a loaded machine; a server that gave up on the number has exited.
    for _ in $(seq 600); do
      grep -qx "$n" "$ready" 2>/dev/null && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if grep -qx "$n" "$ready" 2>/dev/null && kill -0 "$pid" 2>/dev/null; then
      rm -f "$ready"
      XVFB_PID=$pid XVFB_DISPLAY=":$n"
      return 0 # the claim stays held (fd $claim) while this shell runs
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    exec {claim}>&-
  done
  rm -f "$ready"
  return 1
}
