# Sourced by the acceptance scripts: start_devserver BUILD_DIR WORK_DIR starts the dev server
# on a free port of 127.0.0.1, in the background, and sets `server` (its process) and `port`.
start_devserver() {
  "$1/tools/devserver/vantore-devserver" --port 0 >"$2/server.out" 2>"$2/server.log" &
  server=$!
  tries=0
  until port=$(grep -o '127.0.0.1:[0-9]*' "$2/server.out" "$2/server.log" 2>/dev/null | head -1 | cut -d: -f2-) &&
    [ -n "$port" ]; do
    tries=$((tries + 1)); [ $tries -gt 100 ] && { echo "dev server did not start" >&2; cat "$2/server.log" >&2; exit 1; }
    sleep 0.1
  done
  port=${port##*:}
  echo "dev server on port $port"
}
