#!/usr/bin/python3
"""End-to-end latency, MIDI in to key event out, of three receivers:

  tessilo  the program, with a one-entry mapping (note 60 on channel 1 types a)
  floor    floor_receiver: an RtMidi JACK input that sends one XTest event per
           note from its MIDI callback, and nothing else (types b)
  peer     peer_receiver.py: mido on JACK running xdotool per note (types c)

latency_send plays note on and note off in turn to the three inputs,
interleaved, and stamps each message when it sends it; key_clock, a focused X
window, stamps each key event when it arrives. Both use CLOCK_MONOTONIC on
this machine, so the difference is the latency. The run also reads the
resident size (VmRSS) of tessilo with a 1,000-entry mapping and of the peer,
and times tessilo's start, from the process's start to its main-loop line,
with a one-entry and a 100,000-entry mapping (the least of a few starts).

Run it beside a JACK server and an X display, e.g. under
scripts/with-test-servers; it writes its results as JSON (see --out).
"""

import argparse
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


def match(sends, events):
    """Latencies in ms of the sends (time, 'on'|'off') that a key event of the
    right kind answered before the next send; and how many found none."""
    latencies, lost = [], 0
    e = 0
    for i, (sent, kind) in enumerate(sends):
        until = sends[i + 1][0] if i + 1 < len(sends) else float('inf')
        wanted = 'press' if kind == 'on' else 'release'
        while e < len(events) and events[e][0] < sent:
            e += 1
        if e < len(events) and events[e][0] < until and events[e][1] == wanted:
            latencies.append((events[e][0] - sent) / 1e6)
            e += 1
        else:
            lost += 1
    return latencies, lost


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

        clock = start_ready(cleanups, [args.key_clock], 'key_clock')

        tessilo = start_tessilo(cleanups, workdir, workdir / 'one.yaml')
        floor = start_ready(cleanups, [args.floor, '--client', 'floor', '--keycode',
                                       KEYCODES['floor']], 'floor_receiver')
        wait_for_port(PORTS['floor'], floor, 'floor_receiver')
        peer = start_ready(cleanups, ['/usr/bin/python3', args.peer, '--client', 'peer',
                                      '--key', 'c'], 'peer_receiver')
        wait_for_port(PORTS['peer'], peer, 'peer_receiver')

        # tessilo and the floor take turns after the peer's long gap.
        sent = subprocess.run([args.send, '--rounds', str(args.rounds), '--gap-ms', args.gap_ms,
                               '--rotate', '2'] + [PORTS[name] for name in ORDER],
                              capture_output=True, text=True, check=False)
        if sent.returncode != 0:
            fail('latency_send failed: ' + sent.stderr)
        time.sleep(0.5)  # the peer's last xdotool
        rss = {'tessilo_one_entry': resident_kib(tessilo.proc.pid),
               'peer': resident_kib(peer.proc.pid)}
        tessilo.kill(signal.SIGINT)
        floor.kill(signal.SIGINT)
        # SIGINT may reach one of the peer's library threads, which leaves its
        # main thread waiting for MIDI.
        peer.kill(signal.SIGTERM)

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

    sends = {name: [] for name in ORDER}
    for line in sent.stdout.splitlines():
        index, kind, ns = line.split()
        sends[ORDER[int(index)]].append((int(ns), kind))
    by_keycode = {code: name for name, code in KEYCODES.items()}
    events = {name: [] for name in ORDER}
    for line in key_events:
        kind, keycode, ns = line.split()
        if int(keycode) in by_keycode:
            events[by_keycode[int(keycode)]].append((int(ns), kind))

    results = {'rounds': args.rounds, 'gap_ms': args.gap_ms, 'warm_up': WARM_UP_ROUNDS,
               'latency_ms': {}, 'lost': {}, 'rss_kib': rss,
               'startup_s': startup, 'large_entries': LARGE_MAPPING}
    for name in ORDER:
        latencies, lost = match(sends[name], events[name])
        results['latency_ms'][name] = latencies[WARM_UP_ROUNDS:]
        results['lost'][name] = lost
    results['seconds'] = round(time.monotonic() - started, 1)
    with open(args.out, 'w') as out:
        json.dump(results, out)
    for name in ORDER:
        if results['lost'][name]:
            print('latency: %s: %d of %d messages gave no key event in time'
                  % (name, results['lost'][name], len(sends[name])), file=sys.stderr)


if __name__ == '__main__':
    main()
