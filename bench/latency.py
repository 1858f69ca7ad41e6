#!/usr/bin/python3
"""End-to-end latency, MIDI in to key event out, of three receivers:

  tessilo  the program, with a one-entry mapping (note 60 on channel 1 types a)
  floor    floor_receiver: an RtMidi JACK input that sends one XTest event per
           note from its MIDI callback, and nothing else (types b)
  peer     peer_receiver.py: mido on JACK running xdotool per note (types c)

latency_send plays note on and note off in turn to the three inputs,
interleaved, and stamps each message when it sends it; key_clock, a focused X
window, stamps each key event when it arrives. Both use CLOCK_MONOTONIC on
this machine, so the difference is the latency.

Then tessilo, started again with a mapping whose entries for note 60 are for
applications (20 entries for other programs first, then the one for
key_clock's WM_CLASS, then one for any application), gets the notes in turn
with the floor: the cost of following the focus.

Then tessilo, started again with a mapping that adds a 40-key control change
(control change 20 on channel 1 presses 40 keys, pauses 10 ms and releases
them), and the floor, whose control changes press and release 40 other keys
at once, get that control change in turn: the span of one is the time from the
send to the last of its 80 key events, tessilo's less the 10 ms pause. The
notes and the control changes to these two are played again beside as many
busy processes as the machine has cores, plus one (CPU-bound, at normal
priority), started once the receivers are ready and ended before the next
phase. The peer stays out of that phase, and so does the first tessilo.

The run also reads the
resident size (VmRSS) of tessilo with a 1,000-entry mapping and of the peer,
and times tessilo's start, from the process's start to its main-loop line,
with a one-entry and a 100,000-entry mapping (the least of a few starts).

Run it beside a JACK server and an X display, e.g. under
scripts/with-test-servers; it writes its results as JSON (see --out).
"""

import argparse
import bisect
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
EXAMPLES = HERE.parent / 'examples'
sys.path.insert(0, str(HERE.parent / 'tests' / 'support'))

import harness  # noqa: E402
from harness import MAIN_LOOP, Program, Tessilo  # noqa: E402

# X keycodes of the evdev keymap: a, b, c.
KEYCODES = {'tessilo': 38, 'floor': 56, 'peer': 54}
PORTS = {'tessilo': 'tessilo:MIDI input', 'floor': 'floor:MIDI input', 'peer': 'peer:MIDI input'}
ORDER = ['tessilo', 'floor', 'peer']
# The receivers of the 40-key control change and of the busy phase.
PAIR = ['tessilo', 'floor']
CONTROLLER = 20
PAUSE_MS = 10  # what a control-change entry of tessilo waits between press and release
# tessilo's chord, key names of keybindings.json with their X keycodes (the
# kernel's key code plus 8, which is the scancode plus 8 for these keys).
CHORD_KEYS = dict(zip(
    '1 2 3 4 5 6 7 8 9 0 minus equal q w e r t y u i o p leftbracket rightbracket '
    's d f g h j k l semicolon apostrophe grave z x v n m'.split(),
    list(range(10, 22)) + list(range(24, 36)) + list(range(39, 50)) + [52, 53, 55, 57, 58]))
# The floor's chord: F1 to F10, the keypad, F11, F12, the arrow and editing
# block, comma, period, slash, backslash, tab. None is a modifier or a lock.
FLOOR_CHORD = (list(range(67, 77)) + list(range(79, 92)) + [95, 96] + list(range(110, 120)) +
               [59, 60, 61, 51, 23])
CHORDS = {'tessilo': set(CHORD_KEYS.values()), 'floor': set(FLOOR_CHORD)}
assert len(CHORDS['tessilo']) == len(CHORDS['floor']) == 40
assert not CHORDS['tessilo'] & CHORDS['floor'] and not (CHORDS['tessilo'] | CHORDS['floor']) & \
    set(KEYCODES.values())
SPIN = 'while True: pass'  # one busy process
WARM_UP_ROUNDS = 2  # the first messages of each receiver pay for first touches
TIMEOUT = 15
LARGE_MAPPING = 100000
STARTS = 3


def fail(message):
    print('latency: ' + message, file=sys.stderr)
    sys.exit(1)


def jack_ports():
    result = subprocess.run(['jack_lsp'], capture_output=True, text=True, check=False)
    return set(result.stdout.splitlines())


def wait_for_port(port, program, what):
    deadline = time.monotonic() + TIMEOUT
    while port not in jack_ports():
        if program.proc.poll() is not None:
            fail('%s ended before its port %r appeared' % (what, port))
        if time.monotonic() > deadline:
            fail('port %r did not appear' % port)
        time.sleep(0.05)


def start_ready(cleanups, args, what):
    """A program that prints 'ready' once it can serve, started and waited for."""
    program = Program(cleanups.append, args)
    try:
        program.out.wait_for('ready', timeout=TIMEOUT)
    except AssertionError as error:
        fail('%s: %s\n%s' % (what, error, program.err.text()))
    return program


def resident_kib(pid):
    """VmRSS, and the part of it that is the process's own (RssAnon): the rest
    is mapped files and shared memory, JACK's segments among them."""
    sizes = {}
    with open('/proc/%d/status' % pid) as status:
        for line in status:
            field = line.split(':')[0]
            if field in ('VmRSS', 'RssAnon'):
                sizes[field] = int(line.split()[1])
    return sizes


def write_mapping(path, entries):
    """`entries` note-on commands on channel 1; the last one, note 60, types a."""
    with open(path, 'w') as out:
        for i in range(entries - 1):
            out.write('- {name: Command %d, description: Note %d at velocity %d, status: noteon, '
                      'channel: 1, data: %d %d, keys: ctrl b}\n' % (i, i % 128, i // 128 % 100,
                                                                   i % 128, i // 128 % 100))
        out.write('- {name: A, description: Note 60 types a, status: noteon, channel: 1, '
                  'data: 60, keys: a}\n')


APP_OTHERS = 20  # entries for other applications before the one that applies


def write_app_mapping(path):
    """Note 60 types a while key_clock has the focus; entries for other
    applications come before it, and one for any application after it. The
    others type x, which no receiver's note types: a note that they answer
    counts as lost."""
    with open(path, 'w') as out:
        for i in range(APP_OTHERS):
            out.write('- {name: Other %d, description: Note 60 in another program, status: noteon, '
                      'channel: 1, data: 60, keys: x, app: [program%d, Program%d]}\n'
                      % (i, i, i))
        out.write('- {name: A, description: Note 60 types a in key_clock, status: noteon, '
                  'channel: 1, data: 60, keys: a, app: KeyClock}\n')
        out.write('- {name: Any, description: Note 60 elsewhere, status: noteon, channel: 1, '
                  'data: 60, keys: x}\n')


def write_chord_mapping(path):
    """Note 60 types a, as in the one-entry mapping; control change 20 (any
    value from 65 up) on channel 1 presses the 40 keys of CHORD_KEYS."""
    with open(path, 'w') as out:
        out.write('- {name: A, description: Note 60 types a, status: noteon, channel: 1, '
                  'data: 60, keys: a}\n')
        out.write('- {name: Chord, description: Control change 20 presses 40 keys, '
                  'status: controllerchange, channel: 1, data: %d 65, keys: %s}\n'
                  % (CONTROLLER, ' '.join(CHORD_KEYS)))


def scheduling(pid):
    """The threads of a process as [name, policy, realtime priority]."""
    return [list(thread) for thread in harness.threads(pid).values()]


def send(args, names, gaps, rounds, control=None):
    """Plays one phase through latency_send to the receivers `names`; their
    sends as {name: [(ns, kind)]}, the xruns that JACK reported meanwhile, and
    the phase's end on CLOCK_MONOTONIC."""
    command = [args.send, '--rounds', str(rounds), '--gap-ms', gaps, '--rotate', '2']
    if control is not None:
        command += ['--control', str(control)]
    sent = subprocess.run(command + [PORTS[name] for name in names],
                          capture_output=True, text=True, check=False)
    if sent.returncode != 0:
        fail('latency_send failed: ' + sent.stderr)
    sends, xruns = {name: [] for name in names}, None
    for line in sent.stdout.splitlines():
        fields = line.split()
        if fields[0] == 'xruns':
            xruns = int(fields[1])
        else:
            sends[names[int(fields[0])]].append((int(fields[2]), fields[1]))
    return sends, xruns, time.monotonic_ns()


def start_busy(cleanups, count):
    """`count` CPU-bound processes at normal priority."""
    busy = []
    for _ in range(count):
        proc = subprocess.Popen(['/usr/bin/python3', '-c', SPIN], stdin=subprocess.DEVNULL)
        busy.append(proc)
        cleanups.append(proc.kill)
    return busy


def cpu_seconds(pid):
    """User and system time of a process so far (fields 14 and 15 of proc(5))."""
    with open('/proc/%d/stat' % pid) as stat:
        fields = stat.read().rsplit(')', 1)[1].split()
    return (int(fields[14 - 3]) + int(fields[15 - 3])) / os.sysconf('SC_CLK_TCK')


def start_tessilo(cleanups, workdir, mapping):
    tessilo = Tessilo(cleanups.append, '--backend', 'jack', mapping, cwd=workdir)
    wait_for_port(PORTS['tessilo'], tessilo, 'tessilo')
    return tessilo


def time_to_main_loop(cleanups, workdir, mapping):
    """The least time in seconds over a few starts from the start of tessilo
    with `mapping` to its main-loop line, and its resident size at the last
    one's main loop."""
    best = None
    for _ in range(STARTS):
        started = time.monotonic()
        tessilo = Tessilo(cleanups.append, '--backend', 'jack', mapping, cwd=workdir)
        try:
            tessilo.err.wait_for(MAIN_LOOP, timeout=60)
        except AssertionError:
            fail('tessilo with %s ended before its main loop' % mapping.name)
        seconds = time.monotonic() - started
        rss = resident_kib(tessilo.proc.pid)
        tessilo.kill(signal.SIGINT)
        best = seconds if best is None else min(best, seconds)
    return best, rss


def match(sends, events, end=float('inf')):
    """Latencies in ms of the sends (time, 'on'|'off') that a key event of the
    right kind answered before the next send (the last one: before `end`); and
    how many found none."""
    latencies, lost = [], 0
    e = 0
    for i, (sent, kind) in enumerate(sends):
        until = sends[i + 1][0] if i + 1 < len(sends) else end
        wanted = 'press' if kind == 'on' else 'release'
        while e < len(events) and events[e][0] < sent:
            e += 1
        if e < len(events) and events[e][0] < until and events[e][1] == wanted:
            latencies.append((events[e][0] - sent) / 1e6)
            e += 1
        else:
            lost += 1
    return latencies, lost


def match_chord(sends, events, chord, pause_ms, end):
    """Spans in ms of the control changes `sends` that a press and a release
    of every key of `chord` answered before the next send (the last one:
    before `end`): from the send to the last of those events, less `pause_ms`;
    and how many control changes found fewer."""
    spans, lost = [], 0
    times = [t for t, _, _ in events]
    for i, (sent, _) in enumerate(sends):
        until = sends[i + 1][0] if i + 1 < len(sends) else end
        inside = events[bisect.bisect_left(times, sent):bisect.bisect_left(times, until)]
        pressed = {code for _, kind, code in inside if kind == 'press'}
        released = {code for _, kind, code in inside if kind == 'release'}
        if pressed == chord and released == chord and len(inside) == 2 * len(chord):
            spans.append((inside[-1][0] - sent) / 1e6 - pause_ms)
        else:
            lost += 1
    return spans, lost


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--tessilo', required=True)
    parser.add_argument('--floor', required=True, help='floor_receiver')
    parser.add_argument('--send', required=True, help='latency_send')
    parser.add_argument('--key-clock', required=True)
    parser.add_argument('--peer', default=str(HERE / 'peer_receiver.py'))
    parser.add_argument('--rounds', type=int, default=300,
                        help='messages per receiver, note on and note off in turn')
    parser.add_argument('--gap-ms', default='12,12,80',
                        help='pause after a message to tessilo, the floor, the peer (ms)')
    parser.add_argument('--chord-rounds', type=int, default=200,
                        help='40-key control changes per receiver in each phase')
    parser.add_argument('--chord-gap-ms', default='30,15',
                        help='pause after a control change to tessilo, to the floor (ms)')
    parser.add_argument('--busy', type=int, default=os.cpu_count() + 1,
                        help='busy processes in the busy phase')
    parser.add_argument('--out', required=True, help='JSON file for the results')
    args = parser.parse_args()
    for name in ('tessilo', 'floor', 'send', 'key_clock', 'peer', 'out'):
        setattr(args, name, os.path.abspath(getattr(args, name)))  # the receivers run elsewhere
    for tool in ('jack_lsp', 'xdotool'):
        if not shutil.which(tool):
            fail("'%s' is missing (scripts/install-deps test bench)" % tool)
    harness.TOOLS.tessilo = args.tessilo

    started = time.monotonic()
    workdir = pathlib.Path(tempfile.mkdtemp(prefix='tessilo-latency-'))
    cleanups = []  # each started program's end
    try:
        shutil.copy(EXAMPLES / 'keybindings.json', workdir / 'keybindings.json')
        write_mapping(workdir / 'one.yaml', 1)
        write_mapping(workdir / 'thousand.yaml', 1000)
        write_mapping(workdir / 'large.yaml', LARGE_MAPPING)
        write_chord_mapping(workdir / 'chord.yaml')
        write_app_mapping(workdir / 'app.yaml')

        clock = start_ready(cleanups, [args.key_clock], 'key_clock')

        tessilo = start_tessilo(cleanups, workdir, workdir / 'one.yaml')
        floor = start_ready(cleanups, [args.floor, '--client', 'floor', '--keycode',
                                       KEYCODES['floor'], '--chord',
                                       ','.join(map(str, FLOOR_CHORD))], 'floor_receiver')
        wait_for_port(PORTS['floor'], floor, 'floor_receiver')
        peer = start_ready(cleanups, ['/usr/bin/python3', args.peer, '--client', 'peer',
                                      '--key', 'c'], 'peer_receiver')
        wait_for_port(PORTS['peer'], peer, 'peer_receiver')

        threads = {'tessilo': scheduling(tessilo.proc.pid), 'floor': scheduling(floor.proc.pid)}

        # tessilo and the floor take turns after the peer's long gap.
        phases = {}
        quiet_loads = [os.getloadavg()[0]]
        phases['notes'] = send(args, ORDER, args.gap_ms, args.rounds)
        time.sleep(0.5)  # the peer's last xdotool
        rss = {'tessilo_one_entry': resident_kib(tessilo.proc.pid),
               'peer': resident_kib(peer.proc.pid)}
        tessilo.kill(signal.SIGINT)
        # SIGINT may reach one of the peer's library threads, which leaves its
        # main thread waiting for MIDI.
        peer.kill(signal.SIGTERM)

        # Entries for applications: the notes again, to tessilo and the floor.
        tessilo = start_tessilo(cleanups, workdir, workdir / 'app.yaml')
        threads['tessilo_app'] = scheduling(tessilo.proc.pid)
        phases['app_notes'] = send(args, PAIR, '12,12', args.rounds)
        tessilo.kill(signal.SIGINT)

        # The 40-key control change, then notes and control changes again
        # beside the busy processes; tessilo with the chord's mapping.
        tessilo = start_tessilo(cleanups, workdir, workdir / 'chord.yaml')
        threads['tessilo_chord'] = scheduling(tessilo.proc.pid)
        phases['chords'] = send(args, PAIR, args.chord_gap_ms, args.chord_rounds, CONTROLLER)
        quiet_loads.append(os.getloadavg()[0])
        busy = start_busy(cleanups, args.busy)
        time.sleep(1)  # every busy process at work
        busy_cpu = sum(cpu_seconds(proc.pid) for proc in busy)
        busy_started = time.monotonic()
        loads = [os.getloadavg()[0]]
        phases['busy_notes'] = send(args, PAIR, '12,12', args.rounds)
        loads.append(os.getloadavg()[0])
        phases['busy_chords'] = send(args, PAIR, args.chord_gap_ms, args.chord_rounds, CONTROLLER)
        busy_share = ((sum(cpu_seconds(proc.pid) for proc in busy) - busy_cpu)
                      / (time.monotonic() - busy_started) / os.cpu_count())
        loads.append(os.getloadavg()[0])
        for proc in busy:
            proc.kill()
            proc.wait()
        tessilo.kill(signal.SIGINT)
        floor.kill(signal.SIGINT)

        # The resident size with a 1,000-entry mapping, after a few key steps.
        big = start_tessilo(cleanups, workdir, workdir / 'thousand.yaml')
        subprocess.run([args.send, '--rounds', '8', '--gap-ms', '5', PORTS['tessilo']],
                       capture_output=True, check=False)
        rss['tessilo_1000_entries'] = resident_kib(big.proc.pid)
        big.kill(signal.SIGINT)

        # Loading: the start with a large mapping against the start with one
        # entry, which holds everything else a start costs (JACK's client
        # among it).
        startup = {}
        startup['one_entry'], _ = time_to_main_loop(cleanups, workdir, workdir / 'one.yaml')
        startup['large'], rss['tessilo_large'] = time_to_main_loop(cleanups, workdir,
                                                                   workdir / 'large.yaml')

        clock.finish(signal.SIGTERM, timeout=TIMEOUT)
        key_events = clock.out.lines[clock.out.lines.index('ready') + 1:]
    finally:
        for end in cleanups:
            end()
        shutil.rmtree(workdir, ignore_errors=True)

    by_keycode = {code: name for name, code in KEYCODES.items()}
    events = {name: [] for name in ORDER}
    chord_events = {name: [] for name in PAIR}  # (ns, kind, keycode)
    for line in key_events:
        kind, keycode, ns = line.split()
        if int(keycode) in by_keycode:
            events[by_keycode[int(keycode)]].append((int(ns), kind))
        for name in PAIR:
            if int(keycode) in CHORDS[name]:
                chord_events[name].append((int(ns), kind, int(keycode)))

    sends, xruns, end = phases['notes']
    results = {'rounds': args.rounds, 'gap_ms': args.gap_ms, 'warm_up': WARM_UP_ROUNDS,
               'latency_ms': {}, 'lost': {}, 'rss_kib': rss,
               'startup_s': startup, 'large_entries': LARGE_MAPPING}
    for name in ORDER:
        latencies, lost = match(sends[name], events[name], end)
        results['latency_ms'][name] = latencies[WARM_UP_ROUNDS:]
        results['lost'][name] = lost
    results['xruns'] = {'notes': xruns}

    results['chord'] = {'rounds': args.chord_rounds, 'gap_ms': args.chord_gap_ms,
                        'controller': CONTROLLER, 'keys': len(CHORD_KEYS), 'pause_ms': PAUSE_MS,
                        'span_ms': {}, 'lost': {}}
    results['quiet_load_average'] = quiet_loads
    results['busy'] = {'processes': args.busy, 'cpus': os.cpu_count(), 'cpu_share': busy_share,
                       'load_average': loads, 'gap_ms': '12,12', 'latency_ms': {}, 'lost': {},
                       'span_ms': {}, 'span_lost': {}}
    for phase, latency, lost_key in (('chords', 'chord', 'lost'),
                                     ('busy_chords', 'busy', 'span_lost')):
        sends, results['xruns'][phase], end = phases[phase]
        for name in PAIR:
            pause = PAUSE_MS if name == 'tessilo' else 0
            spans, lost = match_chord(sends[name], chord_events[name], CHORDS[name], pause, end)
            results[latency]['span_ms'][name] = spans[WARM_UP_ROUNDS:]
            results[latency][lost_key][name] = lost
    sends, results['xruns']['app_notes'], end = phases['app_notes']
    results['app'] = {'others': APP_OTHERS, 'gap_ms': '12,12', 'latency_ms': {}, 'lost': {}}
    for name in PAIR:
        latencies, lost = match(sends[name], events[name], end)
        results['app']['latency_ms'][name] = latencies[WARM_UP_ROUNDS:]
        results['app']['lost'][name] = lost
    sends, results['xruns']['busy_notes'], end = phases['busy_notes']
    for name in PAIR:
        latencies, lost = match(sends[name], events[name], end)
        results['busy']['latency_ms'][name] = latencies[WARM_UP_ROUNDS:]
        results['busy']['lost'][name] = lost
    results['threads'] = threads
    results['seconds'] = round(time.monotonic() - started, 1)
    with open(args.out, 'w') as out:
        json.dump(results, out)
    for phase, figures, lost_key, total in (
            ('notes', results, 'lost', args.rounds),
            ('notes with entries for applications', results['app'], 'lost', args.rounds),
            ('control changes', results['chord'], 'lost', args.chord_rounds),
            ('busy notes', results['busy'], 'lost', args.rounds),
            ('busy control changes', results['busy'], 'span_lost', args.chord_rounds)):
        for name, lost in figures[lost_key].items():
            if lost:
                print('latency: %s, %s: %d of %d messages gave no key event in time'
                      % (phase, name, lost, total), file=sys.stderr)


if __name__ == '__main__':
    main()
