# Named stages for a long script: each runs in the foreground or side by side in the
# background, its time and result are kept, and stage_report prints one line per stage and
# a closing "stages: N passed, N failed" line, with each stage's CPU time (user + system of
# the processes it waited for) beside its time. A failed stage does not end the script:
# later stages that do not depend on it still run. Sourced by scripts/test.sh.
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
declare -A stage_result=() stage_time=() stage_cpu=() stage_pid=()

_stage_note() {  # NAME STATUS SECONDS CPU_SECONDS
  stage_order+=("$1")
  stage_time[$1]=$3
  stage_cpu[$1]=$4
  if [ "$2" -eq 0 ]; then stage_result[$1]=passed; else stage_result[$1]="failed (exit $2)"; fi
  echo "=== $1: ${stage_result[$1]} in $(_stage_duration "$3")"
}

_stage_duration() { printf '%dm %02ds' $(($1 / 60)) $(($1 % 60)); }

# Whole CPU seconds in the output of "times" (its second line: the processes waited for). Read
# from a file: "times" in a pipe or $(...) would run in a new process, which has waited for none.
_stage_cpu_of() {  # FILE
  awk 'NR == 2 {
    total = 0
    for (i = 1; i <= 2; i++) { split($i, part, "m"); total += part[1] * 60 + part[2] }
    printf "%d\n", total }' "$1"
}

# Runs a stage's command in a subshell of its own and writes "STATUS SECONDS CPU_SECONDS" to
# FILE, so that its CPU time holds only its own processes.
_stage_run() {  # FILE COMMAND...
  local file=$1; shift
  (
    start=$SECONDS status=0
    "$@" || status=$?
    times >"$file.times"
    echo "$status $((SECONDS - start)) $(_stage_cpu_of "$file.times")" >"$file"
  )
}

stage() {
  local name=$1; shift
  echo "=== $name"
  mkdir -p "$stage_logs"
  local status seconds cpu
  _stage_run "$stage_logs/$name.result" "$@" || true
  read -r status seconds cpu <"$stage_logs/$name.result" || { status=1 seconds=0 cpu=0; }
  _stage_note "$name" "$status" "$seconds" "$cpu"
}

stage_background() {
  local name=$1; shift
  mkdir -p "$stage_logs"
  echo "=== $name: started beside the next stages (output in $stage_logs/$name.log)"
  (
    renice -n 10 -p "$BASHPID" >/dev/null
    _stage_run "$stage_logs/$name.result" "$@" >"$stage_logs/$name.log" 2>&1 </dev/null
  ) &
  stage_pid[$name]=$!
}

stage_wait() {
  local name=$1 status seconds cpu
  wait "${stage_pid[$name]}" || true
  echo "=== $name: output"
  cat "$stage_logs/$name.log"
  read -r status seconds cpu <"$stage_logs/$name.result" || { status=1 seconds=0 cpu=0; }
  _stage_note "$name" "$status" "$seconds" "$cpu"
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
  echo "Stage times (wall, CPU):"
  for name in "${stage_order[@]}"; do
    printf '  %-16s %9s %7s  %s\n' "$name" "$(_stage_duration "${stage_time[$name]}")" "${stage_cpu[$name]:-0} s" \
      "${stage_result[$name]}"
    if [ "${stage_result[$name]}" = passed ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  done
  times >"$stage_logs/total.times"
  printf '  %-16s %9s %7s\n' total "$(_stage_duration "$SECONDS")" "$(_stage_cpu_of "$stage_logs/total.times") s"
  echo "stages: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
