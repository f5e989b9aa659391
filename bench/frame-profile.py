#!/usr/bin/env python3
# Where the frames drawn after a streaming answer's refreshes spend their
# time, from a sampling profiler's samples of the interface thread:
#
#   ORU_BENCH_PASS_WINDOWS=1 perf record -k CLOCK_MONOTONIC -e cpu-clock -F 10000 \
#       --call-graph dwarf,32768 -o OUT.data -- bench_TranscriptStreamBench \
#       --benchmark_filter='step:40/history:0' > OUT.log 2>&1
#   perf script -i OUT.data --tid <interface thread> -F pid,tid,time,ip,sym,dso > OUT.txt
#   bench/frame-profile.py OUT.log OUT.txt [TOP] [polish|sync|render|rest] [--moved-floor]
#
# --moved-floor takes, instead of the refreshes' frames, the frames of the
# finished window that only moved the list ("moved floor window" lines).
#
# The benchmark's log gives each measured refresh's frame as "frame window
# <began> <done> polished <t> synced <t> rendered <t>" (monotonic clock,
# nanoseconds); each sample of the interface thread taken inside one is put
# in the stage it fell in: polish (update request taken to items polished),
# sync (to the scene graph synced), render (to drawn) and rest (to shown).
# Prints the milliseconds per frame of each stage, then the functions by the
# share of the samples (of the stage named, or of the whole frames) whose
# stacks hold them. perf script is slow on dwarf stacks: --tid and a --time
# range per process (run several at once) keep it to what is read here.
import bisect
import collections
import re
import sys

arguments = [a for a in sys.argv[1:] if a != '--moved-floor']
marker = 'moved floor window' if '--moved-floor' in sys.argv[1:] else 'frame window'
log, txt = arguments[0], arguments[1]
top = int(arguments[2]) if len(arguments) > 2 else 70
only = arguments[3] if len(arguments) > 3 else None

windows = []
for line in open(log, errors='replace'):
    if marker not in line:
        continue
    f = line.split(marker, 1)[1].split()
    began, done, polished, synced, rendered = int(f[0]), int(f[1]), int(f[3]), int(f[5]), int(f[7])
    windows.append((began, done, polished, synced, rendered))
windows.sort()
starts = [w[0] for w in windows]
if not windows:
    sys.exit('no frame windows in %s (run the benchmark with ORU_BENCH_PASS_WINDOWS=1)' % log)


def stage(t, w):
    if t <= w[2]:
        return 'polish'
    if t <= w[3]:
        return 'sync'
    if t <= w[4]:
        return 'render'
    return 'rest'


inclusive = collections.Counter()
stages = collections.Counter()
counted = 0
current = None
stack = []


def flush():
    global counted
    if current is None or (only and current != only):
        return
    counted += 1
    for name in set(stack):
        inclusive[name] += 1


header = re.compile(r'\s*(\d+)/(\d+)\s+([\d.]+):')
for line in open(txt, errors='replace'):
    m = header.match(line)
    if m:
        flush()
        current, stack = None, []
        if m.group(1) != m.group(2):  # the interface thread's id is the process's
            continue
        t = int(round(float(m.group(3)) * 1e9))
        i = bisect.bisect_right(starts, t) - 1
        if i >= 0 and t <= windows[i][1]:
            current = stage(t, windows[i])
            stages[current] += 1
    elif current is not None and line.strip():
        parts = line.strip().split(None, 1)
        if len(parts) == 2:
            name = re.sub(r'\+0x[0-9a-f]+', '', parts[1])
            stack.append(re.sub(r'\s*\(\S*\)$', '', name)[:110])
flush()

frames = len(windows)
samples = sum(stages.values())
# perf's -F 10000: a sample is a tenth of a millisecond of the thread's time.
print('frames %d, samples %d, %.3f ms a frame' % (frames, samples, samples / frames / 10))
for name in ('polish', 'sync', 'render', 'rest'):
    print('  %-7s %6d samples, %.3f ms a frame' % (name, stages[name], stages[name] / frames / 10))
print('inclusive, of %d samples%s:' % (counted, ' in ' + only if only else ''))
for name, n in inclusive.most_common(top):
    print('%6d %5.1f%% %s' % (n, 100 * n / max(1, counted), name))
