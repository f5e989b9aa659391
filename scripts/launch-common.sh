# What scripts/launch-functions and scripts/launch-instructions share
# (sourced): the launch benchmark's prepared homes, and launches of the
# program on them that wait for the reopened conversation to be drawn.
# Each expects `tool` (its name, for messages) and `build` to be set.

# prepare_launch_homes DIR [BENCHMARK FLAGS...]: the launch benchmark makes
# its prepared homes in DIR (a long conversation reopened, one launch in
# each, so its caches are there as at any later launch) and keeps them; its
# output goes to DIR.log.
prepare_launch_homes() {
  local dir=$1
  shift
  ORU_LAUNCH_HOME="$dir" ORU_LAUNCH_RUNS=1 ORU_BENCH_SMOKE=1 \
    "$build/bench/bench_LaunchBench" --benchmark_min_time=0.000001 "$@" >"$dir.log" 2>&1 || true
}

# await_conversation PID LOG SECONDS: waits until the program PID writes to
# LOG that it drew the reopened conversation; ends the script, with LOG's
# end, when it does not within SECONDS or ends first.
await_conversation() {
  local pid=$1 log=$2 limit=$3 waited=0
  until grep -q '^conversation-frame ' "$log"; do
    sleep 1
    if ((++waited > limit)) || ! kill -0 "$pid" 2>/dev/null; then
      echo "$tool: no conversation drawn ($log)" >&2
      tail -20 "$log" >&2
      exit 1
    fi
  done
}

# settle_launch PROGRAM HOME LOG [PLATFORM [DISPLAY]]: one launch of PROGRAM
# on HOME, ended 2 s after it draws the conversation. A launch keeps its
# icon pictures for the next launch of the same build only, and a home the
# benchmark made, or another build used, holds another build's: a launch
# watched after this one finds its own, as a launch after the benchmark's
# does, instead of drawing every icon again.
settle_launch() {
  local program=$1 home=$2 log=$3 platform=${4:-offscreen} display=${5:-}
  ORU_HOME="$home" ORU_REPORT_FIRST_FRAME=1 ORU_API_BASE=http://127.0.0.1:9 QT_QPA_PLATFORM="$platform" \
    DISPLAY="$display" "$program" >/dev/null 2>"$log" &
  local pid=$!
  await_conversation "$pid" "$log" 60
  sleep 2
  kill "$pid"
  wait "$pid" || true
}
