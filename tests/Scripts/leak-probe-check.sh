#!/usr/bin/env bash
# scripts/test decides from scripts/leak-probe whether leak checks can run.
# Under a debugger the checker cannot stop the probe's threads, exactly as on
# a kernel that forbids ptrace, so the probe must say it cannot run; and when
# this run has leak checks on, the probe must agree that they work here.
set -uo pipefail
probe="$1/scripts/leak-probe"

message=$("$probe" gdb -q -batch -ex run --args 2>&1 >/dev/null)
status=$?
if ((status != 1)) || [[ "$message" != *"cannot run here"* ]]; then
  echo "FAIL: under ptrace the probe said status $status: $message"
  exit 1
fi
echo "ok: under ptrace the probe reports: $message"

"$probe" 2>/dev/null
status=$?
if [[ "${ASAN_OPTIONS:-}" == *detect_leaks=1* ]] && ((status != 0)); then
  echo "FAIL: this run checks leaks, but the probe says the checker cannot run here (status $status)"
  exit 1
fi
echo "ok: the probe's status ($status) agrees with this run's leak checks (${ASAN_OPTIONS:-none})"
