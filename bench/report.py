#!/usr/bin/python3
"""Turns the results of one benchmark run into the table of figures and the
latency histogram.

  report.py --micro MICRO.json --latency LATENCY.json --docs DIR

MICRO.json is tessilo_bench's output (--benchmark_format=json, repetitions
with aggregates), LATENCY.json that of latency.py. Prints the table and writes
DIR/benchmarks.md and DIR/latency.png (gnuplot). Exits 0 whether targets are
met or not: the table says which.
"""

import argparse
import json
import math
import pathlib
import random
import statistics
import subprocess
import sys
import tempfile

RECEIVERS = ['tessilo', 'floor', 'peer']
PAIR = ['tessilo', 'floor']  # the receivers of the 40-key control change and the busy phase
SPIN = 'while True: pass'  # what each busy process runs
SCHED_FIFO = 1
HANDLING_THREAD = 'tessilo handler'
PHASES = {'notes': 'notes', 'app_notes': 'notes with entries for applications', 'chords': '40-key control changes', 'busy_notes': 'busy notes',
          'busy_chords': 'busy 40-key control changes'}

# The loader's figures before it moved to libyaml (yaml-cpp 0.7 and the
# workarounds it needed): the last run of this script with it, and starts of
# that build with the 100,000-entry mapping of latency.py on the same machine.
# Each is shown beside the row of this run whose figure starts with its text.
BEFORE_LIBYAML = [
    ('Loading: handler construction, 1,000 entries', '23.86 ms',
     'YAML::LoadFile 18.47 ms (1.29×)'),
    ('Loading: handler construction, 10,000 entries', '264.02 ms',
     'YAML::LoadFile 220.40 ms (1.20×)'),
    ('Loading: 100,000 entries, start to main loop', '10.63 s', 'starts: 10.719 s, one entry 0.085 s'),
    ('Memory: at the main loop with 100,000 entries', '747.0 MiB; 637.2 MiB', ''),
]


class Row:
    def __init__(self, figure, tessilo, baseline, ratio, target, met):
        self.figure, self.tessilo, self.baseline = figure, tessilo, baseline
        self.ratio, self.target, self.met = ratio, target, met

    def cells(self):
        met = '—' if self.met is None else ('met' if self.met else 'NOT met')
        return [self.figure, self.tessilo, self.baseline, self.ratio, self.target, met]


def load_micro(path):
    """Per benchmark: the least CPU time in ns over its repetitions, the
    largest value of the counters that count (log_lines, allocs: the worst
    case) and the least of those that time (hit_ns, find_ns)."""
    with open(path) as f:
        data = json.load(f)
    scale = {'ns': 1.0, 'us': 1e3, 'ms': 1e6, 's': 1e9}
    best = {}
    for b in data['benchmarks']:
        if b.get('run_type') == 'aggregate':
            continue
        name = b.get('run_name', b['name'])
        ns = b['cpu_time'] * scale[b['time_unit']]
        entry = best.setdefault(name, {'ns': ns})
        entry['ns'] = min(entry['ns'], ns)
        for counter in ('median_us', 'p99_us'):
            if counter in b:
                entry[counter] = b[counter]
        for counter in ('log_lines', 'allocs'):
            if counter in b:
                entry[counter] = max(entry.get(counter, 0), b[counter])
        for counter in ('hit_ns', 'find_ns'):
            if counter in b:
                entry[counter] = min(entry.get(counter, b[counter]), b[counter])
    return best, data.get('context', {})


def duration(ns):
    if ns >= 1e6:
        return '%.2f ms' % (ns / 1e6)
    if ns >= 1e3:
        return '%.2f µs' % (ns / 1e3)
    return '%.2f ns' % ns


def ratio_row(figure, tessilo_ns, baseline_ns, limit, baseline_label=''):
    ratio = tessilo_ns / baseline_ns
    return Row(figure, duration(tessilo_ns), baseline_label + duration(baseline_ns),
               '%.2f×' % ratio, '≤ %g×' % limit, ratio <= limit)


def micro_rows(m):
    rows = [ratio_row('Key step: SetKeyboardConsts, examples/keybindings.json, vs open+read+close',
                      m['BM_KeyStepExample']['ns'], m['BM_BareReadExample']['ns'], 1.5)]
    for names in (10, 100, 1000, 10000):
        key, bare = m['BM_KeyStep/names:%d' % names]['ns'], m['BM_BareRead/names:%d' % names]['ns']
        rows.append(Row('Key step curve: %s names' % format(names, ','), duration(key),
                        duration(bare), '%.2f×' % (key / bare), '(curve)', None))

    for commands in (10, 100, 1000, 10000):
        paired = m['BM_DispatchCacheHitVsFind/commands:%d' % commands]
        rows.append(ratio_row('Dispatch: cache hit, %s commands, vs one unordered_map find'
                              % format(commands, ','), paired['hit_ns'], paired['find_ns'], 3))
    miss = {n: m['BM_DispatchMiss/commands:%d' % n]['ns'] for n in (10, 100, 1000, 10000)}
    for small, large in ((10, 100), (100, 1000), (1000, 10000)):
        growth = miss[large] / miss[small]
        rows.append(Row('Dispatch: miss, %s vs %s commands (growth; 10× is linear)'
                        % (format(large, ','), format(small, ',')),
                        duration(miss[large]), duration(miss[small]), '%.1f×' % growth,
                        '≤ 12×', growth <= 12))
    at_info = [b for name, b in m.items() if name.startswith(('BM_DispatchCacheHitVsFind/',
                                                                'BM_DispatchMiss/'))]
    lines = max(b.get('log_lines', 0) for b in at_info)
    allocs = max(b.get('allocs', 0) for b in at_info)
    debug = m['BM_DispatchMissAtDebug/commands:10']
    rows.append(Row('Dispatch at INFO: log lines and heap allocations per message (worst case)',
                    '%.2g lines, %.2g allocations' % (lines, allocs),
                    'at DEBUG: %.3g lines, %.3g allocations' % (debug['log_lines'], debug['allocs']),
                    '—', '0 lines, 0 allocations', lines == 0 and allocs < 0.01))
    hop = m['BM_QueueHop/iterations:1000/repeats:1/manual_time']
    rows.append(Row('Queue hop: a push on the MIDI thread to the start of the handler, '
                    'which was asleep (median; p99)', '%.1f µs; %.0f µs'
                    % (hop['median_us'], hop['p99_us']), '—', '—', '(no target)', None))
    for entries in (1000, 10000, 100000):
        rows.append(ratio_row('Loading: handler construction, %s entries, vs a bare libyaml event '
                              'parse' % format(entries, ','),
                              m['BM_LoadHandler/entries:%d' % entries]['ns'],
                              m['BM_LibyamlParse/entries:%d' % entries]['ns'], 2))
    return rows


def percentile(values, fraction):
    """Nearest-rank percentile."""
    ordered = sorted(values)
    return ordered[max(0, math.ceil(fraction * len(ordered)) - 1)]


def latency_rows(lat):
    ms = lat['latency_ms']
    med = {name: statistics.median(ms[name]) for name in RECEIVERS}
    p99 = {name: percentile(ms[name], 0.99) for name in RECEIVERS}
    added = med['tessilo'] - med['floor']
    peer_added = med['peer'] - med['floor']
    samples = ', '.join('%s %d' % (n, len(ms[n])) for n in RECEIVERS)
    rows = [
        Row('End to end: median latency (samples: %s)' % samples, '%.3f ms' % med['tessilo'],
            'floor %.3f ms' % med['floor'], '%+.3f ms' % added, '≤ +0.2 ms', added <= 0.2),
        Row('End to end: 99th percentile', '%.3f ms' % p99['tessilo'], 'floor %.3f ms' % p99['floor'],
            '%.2f×' % (p99['tessilo'] / p99['floor']), '≤ 1.2×',
            p99['tessilo'] <= 1.2 * p99['floor']),
        Row('End to end: latency added to the floor at the median', '%+.3f ms' % added,
            'peer %+.3f ms (median %.2f ms)' % (peer_added, med['peer']),
            '%.3f' % (added / peer_added), '≤ 0.1', added <= 0.1 * peer_added),
    ]
    rows += app_rows(lat, med['tessilo'])
    rows += chord_and_busy_rows(lat)
    rss = lat['rss_kib']
    tessilo, peer = rss['tessilo_1000_entries'], rss['peer']
    rows.append(Row('Memory: VmRSS, tessilo with 1,000 entries vs the peer',
                    '%.1f MiB' % (tessilo['VmRSS'] / 1024), 'peer %.1f MiB' % (peer['VmRSS'] / 1024),
                    '%.2f×' % (tessilo['VmRSS'] / peer['VmRSS']), '(no target)', None))
    rows.append(Row('Memory: of it the process\'s own (RssAnon); the rest is mostly JACK\'s '
                    'shared memory', '%.1f MiB (1 entry: %.1f MiB)'
                    % (tessilo['RssAnon'] / 1024, rss['tessilo_one_entry']['RssAnon'] / 1024),
                    'peer %.1f MiB' % (peer['RssAnon'] / 1024),
                    '%.2f×' % (tessilo['RssAnon'] / peer['RssAnon']), '(no target)', None))
    entries = format(lat['large_entries'], ',')
    startup = lat['startup_s']
    loading = startup['large'] - startup['one_entry']
    rows.append(Row('Loading: %s entries, start to main loop, less the start with one entry'
                    % entries, '%.3f s' % loading, 'starts: %.3f s, one entry %.3f s'
                    % (startup['large'], startup['one_entry']), '—', '≤ 0.5 s', loading <= 0.5))
    large = rss['tessilo_large']
    rows.append(Row('Memory: at the main loop with %s entries (VmRSS; of it RssAnon)' % entries,
                    '%.1f MiB; %.1f MiB' % (large['VmRSS'] / 1024, large['RssAnon'] / 1024),
                    '1 entry: %.1f MiB; %.1f MiB' % (rss['tessilo_one_entry']['VmRSS'] / 1024,
                                                     rss['tessilo_one_entry']['RssAnon'] / 1024),
                    '—', '(no target)', None))
    return rows, med


def samples(figures):
    return ', '.join('%s %d' % (n, len(figures[n])) for n in PAIR)


def median_or_none(values):
    return statistics.median(values) if values else None


def span_row(figure, spans, limit):
    """The median span of tessilo against the floor's, within `limit` times."""
    tessilo, floor = median_or_none(spans['tessilo']), median_or_none(spans['floor'])
    if tessilo is None or floor is None:
        return Row(figure, '—', '—', '—', '≤ %g×' % limit, False)
    return Row(figure, '%.3f ms' % tessilo, 'floor %.3f ms' % floor, '%.2f×' % (tessilo / floor),
               '≤ %g×' % limit, tessilo <= limit * floor)


def floor_rows(label, ms, p99_limit):
    """tessilo's median latency within 0.2 ms of the floor's and its 99th
    percentile within `p99_limit` times, both receivers in one phase."""
    if not all(ms[n] for n in PAIR):
        return [Row('%s: median latency (samples: %s)' % (label, samples(ms)), '—', '—', '—',
                    '≤ +0.2 ms', False),
                Row('%s: 99th percentile' % label, '—', '—', '—', '≤ %g×' % p99_limit, False)]
    med = {n: statistics.median(ms[n]) for n in PAIR}
    p99 = {n: percentile(ms[n], 0.99) for n in PAIR}
    added = med['tessilo'] - med['floor']
    return [
        Row('%s: median latency (samples: %s)' % (label, samples(ms)), '%.3f ms' % med['tessilo'],
            'floor %.3f ms' % med['floor'], '%+.3f ms' % added, '≤ +0.2 ms', added <= 0.2),
        Row('%s: 99th percentile' % label, '%.3f ms' % p99['tessilo'],
            'floor %.3f ms' % p99['floor'], '%.2f×' % (p99['tessilo'] / p99['floor']),
            '≤ %g×' % p99_limit, p99['tessilo'] <= p99_limit * p99['floor']),
    ]


def app_rows(lat, without_app):
    """The notes to tessilo with entries for applications, against the floor
    in the same phase and against tessilo without such entries."""
    app = lat.get('app')
    if not app:
        return []
    ms = app['latency_ms']
    label = 'Entries for applications (%d for other programs first)' % app['others']
    rows = floor_rows(label, ms, 1.2)
    if ms['tessilo']:
        median = statistics.median(ms['tessilo'])
        rows.append(Row('%s: median against the mapping without them' % label, '%.3f ms' % median,
                        'without %.3f ms' % without_app, '%+.3f ms' % (median - without_app),
                        '(no target)', None))
    return rows


def chord_and_busy_rows(lat):
    """The 40-key control change, and the figures beside the busy processes."""
    chord, busy = lat['chord'], lat['busy']
    keys = chord['keys']
    rows = [span_row('End to end: %d-key control change, span beyond the %g ms pause (median; '
                     'samples: %s)' % (keys, chord['pause_ms'], samples(chord['span_ms'])),
                     chord['span_ms'], 1.5)]
    label = 'Busy machine (%d busy processes)' % busy['processes']
    rows += floor_rows(label, busy['latency_ms'], 1.3)
    rows.append(span_row('%s: %d-key control change, span beyond the pause (median; samples: %s)'
                         % (label, keys, samples(busy['span_ms'])), busy['span_ms'], 1.5))
    return rows


def scheduling_text(threads):
    """What the thread list of a process says of its realtime threads."""
    fifo = ['"%s" SCHED_FIFO %d' % (name, priority) for name, policy, priority in threads
            if policy == SCHED_FIFO]
    return ', '.join(fifo) if fifo else 'no realtime thread'


def handler_priority(threads):
    for name, policy, priority in threads:
        if name == HANDLING_THREAD:
            return 'SCHED_FIFO priority %d' % priority if policy == SCHED_FIFO else \
                'normal priority (policy %d)' % policy
    return 'no thread named "%s" found' % HANDLING_THREAD


def median_gap_interval(tessilo, floor, rounds=1000):
    """A 95 % bootstrap interval of median(tessilo) - median(floor), from
    `rounds` resamplings of both (seeded: the same figures give the same
    interval)."""
    draw = random.Random(1)
    gaps = sorted(statistics.median(draw.choices(tessilo, k=len(tessilo))) -
                  statistics.median(draw.choices(floor, k=len(floor))) for _ in range(rounds))
    return gaps[int(0.025 * rounds)], gaps[int(0.975 * rounds) - 1]


def app_notes(lat):
    """How the phase with entries for applications was played."""
    app = lat.get('app')
    if not app:
        return []
    ms = app['latency_ms']
    text = ('Entries for applications: tessilo, started again with a mapping whose entries for '
            'note 60 on channel 1 are %d for other programs (each naming two), then one for '
            'key_clock\'s WM_CLASS ("KeyClock"), then one for any application, and the floor '
            'got the notes again in turn (%d per receiver, gaps %s ms), on the quiet machine. '
            'tessilo follows the focus through the X server\'s events on a thread of its own '
            '(no window manager runs: the input focus, walked up to key_clock\'s window); each '
            'note\'s lookup walks the other programs\' entries first. Messages without their key '
            'events in time: tessilo %d, floor %d.'
            % (app['others'], lat['rounds'], app['gap_ms'], app['lost']['tessilo'],
               app['lost']['floor']))
    if all(ms[n] for n in PAIR):
        low, high = median_gap_interval(ms['tessilo'], ms['floor'])
        text += (' tessilo\'s median less the floor\'s: %+.3f ms (95 %% bootstrap interval %+.3f '
                 'to %+.3f).' % (statistics.median(ms['tessilo']) - statistics.median(ms['floor']),
                                 low, high))
    return ['', text]


def change(quiet, busy):
    return '%.3f → %.3f ms (%+.0f %%)' % (quiet, busy, 100 * (busy / quiet - 1))


def notes(lat):
    """The paragraphs that say how the 40-key control change and the busy
    phase were measured, and what this run's figures show."""
    chord, busy, threads = lat['chord'], lat['busy'], lat['threads']
    xruns = lat.get('xruns', {})
    out = ['## The 40-key control change and the busy machine', '',
           'The 40-key control change: tessilo, started again with a mapping whose second entry '
           'is control change %d on channel 1 with %d distinct keys (digits, letters and '
           'punctuation), and the floor get control change %d at value 127 in turn, %d of each '
           '(the next message %s ms after one to tessilo, %s ms after one to the floor, plus up '
           'to a period). tessilo presses the %d keys, sleeps %g ms and releases '
           'them, as every control-change entry does. The floor presses and releases %d other '
           'keys (F1 to F12, the keypad, the arrow and editing block, a few punctuation keys) '
           'from within its MIDI callback and sends all %d events in one flush, with no pause: '
           'sleeping in JACK\'s realtime callback would hold up the whole graph, and releasing '
           'in a later process cycle would round the pause up to the next period, so the least '
           'a program can do is to send them at once. The span is the time from before the '
           'send of the control change to the arrival at key_clock of the last of the %d key '
           'events; tessilo\'s span less its %g ms pause. tessilo\'s span so counts the MIDI '
           'path, its %d key steps each way (each key event sent to the X server on its own), '
           'what its sleep oversleeps and the X server\'s '
           'work; the floor\'s counts the MIDI path and the X server\'s work. A control change '
           'whose %d events did not all arrive before the next one to the same receiver counts '
           'as lost (lost: tessilo %d, floor %d).'
           % (lat['chord']['controller'], chord['keys'], chord['controller'], chord['rounds'],
              *chord['gap_ms'].split(','), chord['keys'], chord['pause_ms'], chord['keys'],
              2 * chord['keys'], 2 * chord['keys'], chord['pause_ms'], chord['keys'],
              2 * chord['keys'], chord['lost']['tessilo'], chord['lost']['floor']), '',
           'The busy machine: %d processes `python3 -c \'%s\'` (the machine\'s %d cores, plus '
           'one) at normal priority, started once tessilo and the floor were ready and ended '
           'before the rest of the run; beside them the notes (%d per receiver, gaps %s ms) and '
           'the control changes were played again to tessilo and the floor, in the same turns '
           'as before. The peer stays out of this phase. The busy processes took %.0f %% of the '
           'machine\'s CPU time while it lasted; the load average (one minute) went %s, after '
           '%s in the quiet phases before it. Messages without '
           'their key events in time: notes tessilo %d, floor %d; control changes tessilo %d, '
           'floor %d.'
           % (busy['processes'], SPIN, busy['cpus'], lat['rounds'], busy['gap_ms'],
              100 * busy['cpu_share'],
              ' → '.join('%.1f' % x for x in busy['load_average']),
              ' → '.join('%.1f' % x for x in lat['quiet_load_average']),
              busy['lost']['tessilo'], busy['lost']['floor'], busy['span_lost']['tessilo'],
              busy['span_lost']['floor']), '',
           'Scheduling: tessilo\'s handling thread ran at %s (the number of its DEBUG line '
           '"Handling thread: realtime priority N (SCHED_FIFO)", read here from /proc, so that '
           'no --verbose logging touches the timing). Realtime threads of tessilo: %s; of the '
           'floor: %s (JACK\'s client thread, which runs the floor\'s callback). Xvfb, '
           'key_clock and latency_send run at normal priority, beside the busy processes.'
           % (handler_priority(threads['tessilo_chord']), scheduling_text(threads['tessilo_chord']),
              scheduling_text(threads['floor']))]
    if xruns:
        out += ['', 'JACK reported xruns (process cycles that missed their deadline, whose MIDI '
                'events a client may miss): %s.' % ', '.join(
                    '%s %s' % (PHASES[phase], xruns[phase]) for phase in PHASES if phase in xruns)]
    out += app_notes(lat)
    seen = []
    ms, quiet = busy['latency_ms'], lat['latency_ms']
    if all(ms[n] for n in PAIR):
        seen.append('Medians from the quiet to the busy phase: tessilo %s, the floor %s.'
                    % (change(statistics.median(quiet['tessilo']), statistics.median(ms['tessilo'])),
                       change(statistics.median(quiet['floor']), statistics.median(ms['floor']))))
        seen.append('99th percentiles: tessilo %s, the floor %s.'
                    % (change(percentile(quiet['tessilo'], 0.99), percentile(ms['tessilo'], 0.99)),
                       change(percentile(quiet['floor'], 0.99), percentile(ms['floor'], 0.99))))
    spans = [(chord['span_ms'][n], busy['span_ms'][n]) for n in PAIR]
    if all(q and b for q, b in spans):
        seen.append('Median spans of the 40-key control change: tessilo %s, the floor %s; '
                    '99th percentiles tessilo %.3f and %.3f ms, the floor %.3f and %.3f ms.'
                    % (change(statistics.median(spans[0][0]), statistics.median(spans[0][1])),
                       change(statistics.median(spans[1][0]), statistics.median(spans[1][1])),
                       percentile(spans[0][0], 0.99), percentile(spans[0][1], 0.99),
                       percentile(spans[1][0], 0.99), percentile(spans[1][1], 0.99)))
        gaps = []
        for phase, figures in (('quiet', quiet), ('busy', ms)):
            low, high = median_gap_interval(figures['tessilo'], figures['floor'])
            gaps.append('%s %+.3f ms (%+.3f to %+.3f)' % (
                phase, statistics.median(figures['tessilo']) - statistics.median(figures['floor']),
                low, high))
        seen.append('tessilo\'s median less the floor\'s, with a 95 %% bootstrap interval '
                    '(1,000 resamplings of both receivers\' latencies): %s. The intervals are wide '
                    'because a message\'s latency spreads over a JACK period (2.67 ms) by the '
                    'phase of the process cycle that it falls in.'
                    % ', '.join(gaps))
        seen.append('On the quiet machine a realtime handling thread that JACK\'s process thread '
                    'wakes cannot run on that thread\'s CPU, where JACK\'s higher priority runs '
                    'on: the kernel puts it on the CPU of the lowest priority, an idle one, '
                    'and an idle CPU (of a virtual machine above all) takes a while to wake. '
                    'Beside the busy processes no CPU is idle, and the thread runs at once on '
                    'one. A priority above JACK\'s would keep it on the waker\'s CPU at the '
                    'cost of delaying the audio graph by every key step, which a program beside '
                    'a DAW must not do.')
        grew = {n: percentile(ms[n], 0.99) / percentile(quiet[n], 0.99) for n in PAIR}
        if grew['floor'] > 1.2:
            seen.append('The floor\'s tail grew too (%.1f×, tessilo\'s %.1f×): on the floor\'s '
                        'path only latency_send, Xvfb and key_clock run at normal priority, so '
                        'what grew there is what the busy processes take from these, which '
                        'tessilo\'s path shares.' % (grew['floor'], grew['tessilo']))
    if seen:
        out += ['', 'What this run shows: ' + ' '.join(seen)]
    return out + ['']


def text_table(rows):
    header = ['Figure', 'tessilo', 'Floor / baseline', 'Ratio', 'Target', 'Met']
    table = [header] + [r.cells() for r in rows]
    widths = [max(len(line[i]) for line in table) for i in range(len(header))]
    out = []
    for i, line in enumerate(table):
        out.append('  '.join(cell.ljust(widths[j]) for j, cell in enumerate(line)).rstrip())
        if i == 0:
            out.append('  '.join('-' * w for w in widths))
    return '\n'.join(out)


def markdown(rows, lat, context, run_seconds):
    out = ['# Benchmarks', '',
           'Written by `scripts/bench`; every ratio compares two figures of the same run.', '',
           'Micro benchmarks (Google Benchmark): the least CPU time of each over repetitions run '
           'in random interleaving, so that both figures of a ratio meet the same moments of a '
           'shared machine. The cache hit and the find are timed in alternating blocks of '
           'calls within one benchmark, each figure the least time per call of any block.', '',
           'End to end: %d messages per receiver (note on and note off in turn), sent through a '
           'private JACK server (dummy driver, 48 kHz, period 128) to the receivers in turn and '
           'timed, on CLOCK_MONOTONIC, from before the send to the arrival of the key event at a '
           'focused X client on Xvfb; the first %d of each receiver are left out as warm-up.'
           % (lat['rounds'], lat['warm_up']), '',
           '| Figure | tessilo | Floor / baseline | Ratio | Target | Met |',
           '|---|---|---|---|---|---|']
    for r in rows:
        out.append('| ' + ' | '.join(c.replace('|', '\\|') for c in r.cells()) + ' |')
    out += ['', 'Beside the loader before it moved to libyaml (yaml-cpp 0.7):', '',
            '| Figure | yaml-cpp loader | its baseline | this run |', '|---|---|---|---|']
    for figure, before, baseline in BEFORE_LIBYAML:
        now = next((r.tessilo for r in rows if r.figure.startswith(figure)), '—')
        out.append('| %s | %s | %s | %s |' % (figure, before, baseline or '—', now))
    out += ['', '![Latency of the three receivers](latency.png)', '',
            'Machine: %s CPUs at %s MHz, load average %s at the start; the run took %s s.'
            % (context.get('num_cpus', '?'), context.get('mhz_per_cpu', '?'),
               ', '.join('%.2f' % x for x in context.get('load_avg', [])) or '?',
               run_seconds), '']
    out += notes(lat)
    return '\n'.join(out)


def histogram(lat, med, png):
    """Counts per logarithmic bin (20 per decade), one curve per receiver,
    and dashed ones for tessilo and the floor on the busy machine."""
    low, high, per_decade = 0.1, 200.0, 20
    bins = int(math.log10(high / low) * per_decade)
    series = [(lat['latency_ms'][name], '%s (median %.2f ms)' % (name, med[name]), 'lw 2')
              for name in RECEIVERS]
    busy = lat['busy']['latency_ms']
    series += [(busy[name], '%s, busy machine (median %.2f ms)'
                % (name, statistics.median(busy[name])), 'lw 2 dt 2 lc %d' % (i + 1))
               for i, name in enumerate(PAIR) if busy[name]]
    with tempfile.TemporaryDirectory() as tmp:
        data = pathlib.Path(tmp) / 'latency.dat'
        with open(data, 'w') as out:
            for values, title, _ in series:
                counts = [0] * bins
                for value in values:
                    i = int(math.log10(max(value, low) / low) * per_decade)
                    counts[min(max(i, 0), bins - 1)] += 1
                out.write('# %s\n' % title)
                for i, count in enumerate(counts):
                    out.write('%g %d\n' % (low * 10 ** ((i + 0.5) / per_decade), count))
                out.write('\n\n')
        script = '\n'.join([
            'set terminal pngcairo size 900,480 font ",11"',
            'set output "%s"' % png,
            'set title "MIDI note to key event: latency of the three receivers"',
            'set xlabel "latency (ms), logarithmic bins"',
            'set ylabel "messages per bin"',
            'set logscale x',
            'set xrange [0.1:200]',
            'set grid xtics ytics mxtics',
            'set key top right',
            'plot ' + ', '.join('"%s" index %d using 1:2 with histeps %s title "%s"'
                                % (data, i, style, title)
                                for i, (_, title, style) in enumerate(series)),
        ])
        subprocess.run(['gnuplot'], input=script, text=True, check=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--micro', required=True)
    parser.add_argument('--latency', required=True)
    parser.add_argument('--docs', required=True)
    parser.add_argument('--run-seconds', default='?')
    args = parser.parse_args()
    micro, context = load_micro(args.micro)
    with open(args.latency) as f:
        lat = json.load(f)
    rows = micro_rows(micro)
    end_to_end, med = latency_rows(lat)
    rows += end_to_end
    print(text_table(rows))
    docs = pathlib.Path(args.docs)
    docs.mkdir(parents=True, exist_ok=True)
    (docs / 'benchmarks.md').write_text(markdown(rows, lat, context, args.run_seconds))
    histogram(lat, med, docs / 'latency.png')
    lost = {name: n for name, n in lat['lost'].items() if n}
    lost.update({'%s, 40-key control change' % name: n
                 for name, n in lat['chord']['lost'].items() if n})
    lost.update({'%s, busy machine' % name: n for name, n in lat['busy']['lost'].items() if n})
    lost.update({'%s, busy machine, 40-key control change' % name: n
                 for name, n in lat['busy']['span_lost'].items() if n})
    if lost:
        print('messages without a key event in time: %s' % lost, file=sys.stderr)


if __name__ == '__main__':
    main()
