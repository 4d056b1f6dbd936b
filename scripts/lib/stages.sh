# Named stages for a long script: each runs in the foreground or side by side in the
# background, its time and result are kept, and stage_report prints one line per stage and
# a closing "stages: N passed, N failed" line. A failed stage does not end the script: later
# stages that do not depend on it still run. Sourced by scripts/test.sh.
#
#   stage NAME COMMAND...              run in the foreground
#   stage_background NAME COMMAND...   run at a lower priority beside the next stages; its
#                                      output goes to build/logs/NAME.log and is shown by
#   stage_wait NAME                    wait for it, then show its output
#   stage_passed NAME                  true when the stage ran and passed
#   stage_skip NAME WHY                note a stage that cannot run
#   stage_report                       the last lines of each failed background stage's log,
#                                      then the table; returns 1 when a stage failed or was skipped

stage_logs=build/logs
stage_order=()
declare -A stage_result=() stage_time=() stage_pid=()

_stage_note() {  # NAME STATUS SECONDS
  stage_order+=("$1")
  stage_time[$1]=$3
  if [ "$2" -eq 0 ]; then stage_result[$1]=passed; else stage_result[$1]="failed (exit $2)"; fi
  echo "=== $1: ${stage_result[$1]} in $(_stage_duration "$3")"
}

_stage_duration() { printf '%dm %02ds' $(($1 / 60)) $(($1 % 60)); }

stage() {
  local name=$1; shift
  echo "=== $name"
  local start=$SECONDS status=0
  "$@" || status=$?
  _stage_note "$name" "$status" $((SECONDS - start))
}

stage_background() {
  local name=$1; shift
  mkdir -p "$stage_logs"
  echo "=== $name: started beside the next stages (output in $stage_logs/$name.log)"
  (
    renice -n 10 -p "$BASHPID" >/dev/null
    start=$SECONDS status=0
    "$@" >"$stage_logs/$name.log" 2>&1 </dev/null || status=$?
    echo "$status $((SECONDS - start))" >"$stage_logs/$name.result"
  ) &
  stage_pid[$name]=$!
}

stage_wait() {
  local name=$1 status seconds
  wait "${stage_pid[$name]}" || true
  echo "=== $name: output"
  cat "$stage_logs/$name.log"
  read -r status seconds <"$stage_logs/$name.result" || { status=1 seconds=0; }
  _stage_note "$name" "$status" "$seconds"
}

stage_passed() { [ "${stage_result[$1]:-}" = passed ]; }

stage_skip() {
  stage_order+=("$1")
  stage_time[$1]=0
  stage_result[$1]="skipped: $2"
  echo "=== $1: skipped: $2"
}

stage_report() {
  local name passed=0 failed=0
  for name in "${stage_order[@]}"; do
    case ${stage_result[$name]} in failed*) ;; *) continue ;; esac
    [ -n "${stage_pid[$name]:-}" ] || continue
    echo
    echo "=== $name: the last lines of $stage_logs/$name.log"
    tail -n 40 "$stage_logs/$name.log"
  done
  echo
  echo "Stage times:"
  for name in "${stage_order[@]}"; do
    printf '  %-16s %9s  %s\n' "$name" "$(_stage_duration "${stage_time[$name]}")" "${stage_result[$name]}"
    if [ "${stage_result[$name]}" = passed ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  done
  printf '  %-16s %9s\n' total "$(_stage_duration "$SECONDS")"
  echo "stages: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
