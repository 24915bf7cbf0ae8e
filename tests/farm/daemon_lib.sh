#!/usr/bin/env bash
# What the daemon helpers share: a free loopback port, waiting for a condition, failing with a reason.

# Says why the daemon could not start (with the end of its log, if there is one) and exits 1.
daemon_fail() {
  local reason="$1" log="${2:-}"
  echo "could not start: $reason" >&2
  if [ -n "$log" ] && [ -s "$log" ]; then
    echo "--- last lines of $log:" >&2
    tail -n 20 -- "$log" >&2
  fi
  exit 1
}

# A TCP port nobody listens on (on any address), from a range away from the usual services and
# from the ephemeral ports; "$@" are ports already taken by this run.
free_port() {
  local port taken
  taken="$(ss -Htan 2>/dev/null | awk '{ n = split($4, a, ":"); print a[n] }')"
  for _ in $(seq 1 200); do
    port=$((20000 + RANDOM % 12000))
    grep -qx -- "$port" <<<"$taken" && continue
    case " $* " in *" $port "*) continue ;; esac
    echo "$port"
    return 0
  done
  return 1
}

# wait_until SECONDS command...: runs the command every 0.2 s until it succeeds or the seconds have passed.
wait_until() {
  local timeout="$1" deadline
  shift
  deadline=$((SECONDS + timeout))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

# Ends the process whose id the pid file holds (if it is still running) and waits for it to go.
stop_pidfile() {
  local file="$1" pid
  [ -s "$file" ] || return 0
  pid="$(cat -- "$file")"
  [[ "$pid" =~ ^[0-9]+$ ]] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

# Stops the daemons of DIR (by running "bash STOP_SCRIPT DIR") once the process OWNER has gone, so
# that daemons started for a test do not outlive it when it is killed (a ctest timeout kills the
# test, not the daemons, which have left its process tree). Runs in a session of its own; its id
# goes to DIR/watchdog.pid, which the stop scripts end last. OWNER "none": no watchdog.
start_watchdog() {
  local dir="$1" stop_script owner="$3"
  [ "$owner" != none ] || return 0
  stop_script="$(cd -- "$(dirname -- "$2")" && pwd)/$(basename -- "$2")"
  [[ "$owner" =~ ^[0-9]+$ ]] && kill -0 "$owner" 2>/dev/null || daemon_fail "no owner process $owner to watch"
  setsid bash -c '
    dir="$1" stop_script="$2" owner="$3"
    trap "" HUP INT
    while kill -0 "$owner" 2>/dev/null && [ -d "$dir" ]; do sleep 2; done
    if [ -d "$dir" ]; then
      rm -f -- "$dir/watchdog.pid"
      bash "$stop_script" "$dir"
    fi
  ' farm-daemon-watchdog "$dir" "$stop_script" "$owner" </dev/null >/dev/null 2>&1 &
  echo $! >"$dir/watchdog.pid"
}
