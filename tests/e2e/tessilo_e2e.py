#!/usr/bin/env python3
"""End-to-end tests of tessilo: the real binary on one of two rigs.

- jack-xtest: MIDI through a real JACK server (dummy driver) and keys through
  XTEST into a focused window on a real Xvfb. Run under
  scripts/with-test-servers, which provides JACK_DEFAULT_SERVER and DISPLAY:

  scripts/with-test-servers python3 tests/e2e/tessilo_e2e.py \\
      --tessilo BUILD/src/dispatcher/tessilo --midi-send BUILD/tests/e2e/midi_send \\
      --key-window BUILD/tests/e2e/key_window [unittest arguments, e.g. KeyInjectionTest]

- alsa-uinput: MIDI through the ALSA sequencer, RtMidi's default back end, and
  keys read back from the "tessilo" uinput device; it needs a kernel with both,
  as scripts/test-kernel boots (tests/kernel/kernel_test.py runs it there).

The groups that do not depend on the rig's kind (MidiInputTest, ReloadTest,
KeyInjectionTest) run on both: they reach MIDI only through a MidiRig and keys
only through a KeySink, which reports Linux key codes whatever the path.
"""

import argparse
import contextlib
import ctypes
import errno
import io
import json
import os
import pathlib
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / 'support'))

import harness  # noqa: E402
from harness import (ALSA, JACK, LOG_LINE, MAIN_LOOP, TOOLS, VIRTUAL_PORT,  # noqa: E402,F401
                     MidiRig, Program, Tessilo, debug, info)

FIXTURES = HERE / 'fixtures'
MAPPING = FIXTURES / 'mapping.yaml'
BINDINGS = FIXTURES / 'keybindings.json'
SERVER_SCRIPT = HERE.parent.parent / 'scripts' / 'with-test-servers'

RIG = None  # the Rig that the rig-independent groups run on, set in main()

ATTACHING = 'tessilo: DEBUG - Attaching MIDI input callback handler.'
CONFIG = 'tessilo: DEBUG - Config: '

# The fixture mapping's records as --verbose shows them, four lines each.
MAPPING_RECORDS = [
    CONFIG + 'Hold A', 'note 60 on channel 1 holds a', "['a']", '',
    CONFIG + 'Shift BC', 'controller 14 on channel 16 taps shift, b and c',
    "['shift', 'b', 'c']", '',
    CONFIG + 'Unbound', 'controller 15 on channel 16 names a key without a binding',
    "['a', 'nosuchkey', 'b']", '',
    CONFIG + 'Up', 'controller 16 on channel 16 taps the Up arrow', "['up']", '',
]


def run_tessilo(*args, cwd=None, env=None):
    """Runs tessilo to its end (standard input empty)."""
    return subprocess.run([str(TOOLS.tessilo), *map(str, args)], cwd=cwd,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30,
                          env=env)


def without_display():
    """The environment of a machine with no X display (nor uinput, on the
    machines the tests run on)."""
    return {name: value for name, value in os.environ.items() if name != 'DISPLAY'}


class LostBesideXrun(Exception):
    """Messages that JACK dropped beside an xrun that midi_send stamped."""


def send(*items, to=VIRTUAL_PORT):
    """Plays MIDI items ('90 3c 64', 'sleep 50') into a port of the rig and
    returns midi_send's Delivery; nothing waits for tessilo (see play)."""
    return RIG.midi.send(*items, to=to)


def play(tessilo, *items, to=VIRTUAL_PORT):
    """Plays MIDI items into a port of the rig and waits until tessilo (run
    with --verbose) has taken each message (Tessilo.play)."""
    return tessilo.play(RIG.midi, *items, to=to)


class KeyEvents:
    """Key events as they arrive somewhere, awaited."""

    sender = None  # the Tessilo whose log explains missing events

    def events(self):
        raise NotImplementedError

    def _wait_until(self, done, what, timeout):
        """Waits until done() holds, as new events arrive."""
        raise NotImplementedError

    def wait_events(self, count, timeout=None):
        try:
            self._wait_until(lambda: len(self.events()) >= count, '%d key events' % count,
                             timeout)
        except AssertionError as e:
            if self.sender:
                e.args = (e.args[0] + '\n' + self.sender.story(),)
            raise
        return self.events()

    def assert_quiet(self, test, expected, settle=0.3):
        """Asserts that the events are `expected`, and stay so for `settle` s."""
        test.assertEqual(self.wait_events(len(expected)), expected)
        time.sleep(settle)
        test.assertEqual(self.events(), expected)


class KeyWindow(Program, KeyEvents):
    """A focused X window that reports the key events it receives, as
    ('press' or 'release', X keycode, keysym)."""

    EVENT = re.compile(r'(press|release) (\d+) (\S+)')

    def __init__(self, cleanup, wm_class=None):
        """`wm_class`: 'INSTANCE,CLASS' for the window's WM_CLASS."""
        super().__init__(cleanup, [TOOLS.key_window, *(('--class', wm_class) if wm_class else ())])
        ready = self.out.lines[self.out.wait_for(re.compile(r'ready 0x[0-9a-f]+'))]
        self.window_id = ready.split()[1]

    def take_focus(self):
        """Makes the window take the focus (through the window manager where
        one runs) and waits until it has it."""
        start = len(self.out.lines)
        self.proc.send_signal(signal.SIGUSR1)
        self.out.wait_for('focus in', start=start)

    def events(self):
        return [(m[1], int(m[2]), m[3]) for m in map(self.EVENT.fullmatch, self.out.lines) if m]

    def _wait_until(self, done, what, timeout):
        self.out.wait_until(lambda lines: done(), what, timeout)


class KeySink(KeyEvents):
    """Where tessilo's key events are observed. Events are ('press' or
    'release', Linux key code), in arrival order."""

    def attach(self):
        """Called once tessilo is ready; from then on its keys are seen."""

    def finish(self):
        """Ends the observation; its checks are the caller's."""


# The evdev keymap of X servers on Linux: X keycode = Linux key code + 8.
EVDEV_KEYCODE_OFFSET = 8


class WindowKeySink(KeySink):
    """Keys as a focused X window receives them (the XTEST path)."""

    def __init__(self, cleanup):
        self.window = KeyWindow(cleanup)

    def _wait_until(self, done, what, timeout):
        self.window.out.wait_until(lambda lines: done(), what, timeout)

    def events(self):
        return [(state, keycode - EVDEV_KEYCODE_OFFSET)
                for state, keycode, _ in self.window.events()]

    def finish(self):
        return self.window.finish(signal.SIGTERM)


EV_SYN, EV_KEY = 0, 1
KEY_STATES = {0: 'release', 1: 'press', 2: 'repeat'}
INPUT_EVENT = struct.Struct('llHHi')  # struct input_event on 64-bit Linux


def uinput_devices(name):
    """The event nodes of input devices named `name`, oldest first (the
    kernel numbers input devices in the order they appear, inputN)."""
    found = []
    for node in pathlib.Path('/sys/class/input').glob('event*'):
        device = node / 'device'
        try:
            if (device / 'name').read_text().strip() != name:
                continue
            number = int(device.resolve().name[len('input'):])
        except (OSError, ValueError):
            continue  # gone while looked at
        found.append((number, pathlib.Path('/dev/input') / node.name))
    return [path for _, path in sorted(found)]


class EventReader:
    """The input_event records of one /dev/input/eventN, read on a thread."""

    def __init__(self, path):
        self.path = path
        self.fd = os.open(path, os.O_RDONLY)
        self.records = []  # (type, code, value)
        self.ended = None  # the errno that ended the stream (ENODEV: the device went away)
        self._changed = threading.Condition()
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        # When the device goes away the kernel releases its keys and then at
        # once answers reads with ENODEV, events still queued or not: a reader
        # that runs late misses those releases. Realtime priority (where the
        # test may take it) lets the reader run as soon as they are queued.
        try:
            os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(10))
        except (AttributeError, OSError):
            pass
        while True:
            try:
                data = os.read(self.fd, INPUT_EVENT.size * 64)
            except OSError as e:
                with self._changed:
                    self.ended = e.errno
                    self._changed.notify_all()
                return
            with self._changed:
                for at in range(0, len(data) - INPUT_EVENT.size + 1, INPUT_EVENT.size):
                    _, _, kind, code, value = INPUT_EVENT.unpack_from(data, at)
                    self.records.append((kind, code, value))
                self._changed.notify_all()

    def key_events(self):
        return [(KEY_STATES.get(value, value), code)
                for kind, code, value in self.records if kind == EV_KEY]

    def wait_until(self, condition, what, timeout=None):
        deadline = time.monotonic() + (harness.TIMEOUT if timeout is None else timeout)
        with self._changed:
            while not condition(self.records):
                if self.ended is not None or time.monotonic() >= deadline:
                    raise AssertionError('%s: not seen on %s (%s); got: %s' % (
                        what, self.path, 'ended: ' + errno.errorcode.get(self.ended, '?')
                        if self.ended is not None else 'timed out', self.key_events()))
                self._changed.wait(max(0.0, deadline - time.monotonic()))

    def wait_ended(self, timeout=None):
        self._thread.join(harness.TIMEOUT if timeout is None else timeout)
        return self.ended

    def close(self):
        try:
            os.close(self.fd)
        except OSError:
            pass


class UinputKeySink(KeySink):
    """Keys as the kernel reports them from tessilo's uinput device."""

    def __init__(self, cleanup):
        self._cleanup = cleanup
        self.reader = None

    def attach(self):
        devices = uinput_devices('tessilo')
        if not devices:
            raise AssertionError('no input device named tessilo')
        self.reader = EventReader(devices[-1])
        self._cleanup(self.reader.close)

    def _wait_until(self, done, what, timeout):
        self.reader.wait_until(lambda records: done(), what, timeout)

    def events(self):
        return self.reader.key_events()


class Rig:
    """A MIDI back end and a key path that the end-to-end groups run on."""

    def __init__(self, name, midi, key_sink):
        self.name = name
        self.midi = midi
        self._key_sink = key_sink

    def key_sink(self, cleanup):
        """A KeySink, set up before tessilo starts; attach() it once tessilo is ready."""
        return self._key_sink(cleanup)


RIGS = {
    'jack-xtest': Rig('jack-xtest', JACK, WindowKeySink),
    'alsa-uinput': Rig('alsa-uinput', ALSA, UinputKeySink),
}


class JackClients:
    """Watches clients register with the JACK server, through jack_evmon."""

    REGISTERED = re.compile(r'Client (\S+) registered')

    def __init__(self, cleanup):
        self._events = Program(cleanup, ['stdbuf', '-oL', 'jack_evmon'])
        self._marks = 0
        # jack_evmon reports nothing until it is attached: mark until it does.
        for _ in range(20):
            try:
                self.mark(timeout=0.5)
                return
            except AssertionError:
                pass
        raise AssertionError('jack_evmon reports no registrations')

    def mark(self, timeout=None):
        """Registers a client of its own and returns the index of its event;
        every registration before it has been reported by then."""
        self._marks += 1
        name = 'e2e-mark-%d' % self._marks
        subprocess.run([TOOLS.midi_send, '--list', '--client', name], check=True, timeout=30,
                       capture_output=True)
        return self._events.out.wait_for('Client %s registered' % name, timeout=timeout)

    def registered(self, start, end):
        lines = self._events.out.lines[start:end]
        return [m[1] for m in map(self.REGISTERED.fullmatch, lines) if m]


def interrupt_twice_at_once(pid):
    """Sends two SIGINTs to process `pid` within microseconds. The kernel keeps
    a pending signal once per process and once per thread, so two sent to the
    process would merge into one: the second goes to the main thread."""
    tgkill = ctypes.CDLL(None, use_errno=True).tgkill  # looked up before the first
    os.kill(pid, signal.SIGINT)
    if tgkill(pid, pid, signal.SIGINT) != 0:
        raise OSError(ctypes.get_errno(), 'tgkill')


def edited_bindings(**changes):
    """The rig's keybindings.json with `changes` (key name: scan code)."""
    bindings = json.loads(BINDINGS.read_text())
    return {'keybindings': dict(bindings['keybindings'], **changes)}


def is_tessilo_client(name):
    # JACK renames a client whose name is taken: tessilo-01 and so on.
    return re.fullmatch(r'tessilo(-\d+)?', name) is not None


class TessiloTestCase(unittest.TestCase):
    def setUp(self):
        if TOOLS.tessilo is None:
            self.skipTest('no --tessilo given')

    def workdir(self, bindings=BINDINGS):
        """A fresh current directory for tessilo, with a copy of `bindings`
        as its keybindings.json (none if `bindings` is None)."""
        path = pathlib.Path(tempfile.mkdtemp(prefix='tessilo-e2e-'))
        self.addCleanup(shutil.rmtree, path, True)
        if bindings is not None:
            shutil.copy(bindings, path / 'keybindings.json')
        return path

    def write(self, directory, name, text):
        path = directory / name
        # A rename replaces the file at once, so tessilo never reads half of it.
        tmp = directory / (name + '.tmp')
        tmp.write_text(text)
        tmp.replace(path)
        return path

    def assertNoLogLines(self, text):
        self.assertEqual([l for l in text.splitlines() if LOG_LINE.match(l)], [], text)


class SchedulingTest(TessiloTestCase):
    """The handling thread at realtime priority beside JACK's, seen from
    outside the process: below JACK's client threads, so that it never
    delays the audio graph; every other thread as it was."""

    def test_the_handling_thread_runs_below_jacks_client_threads(self):
        tessilo = Tessilo(self.addCleanup, '--backend', 'jack', '--verbose', MAPPING,
                          cwd=self.workdir())
        tessilo.wait_ready()
        said = tessilo.err.lines[tessilo.err.wait_for(
            re.compile(r'tessilo: DEBUG - Handling thread: .*'))]
        found = harness.threads(tessilo.proc.pid)
        handling = [v for v in found.values() if v[0] == harness.HANDLING_THREAD]
        self.assertEqual(len(handling), 1, found)
        _, policy, priority = handling[0]
        # RtMidi's JACK client: its process thread at JACK's priority.
        jack = [p for name, pol, p in found.values()
                if pol == harness.SCHED_FIFO and name != harness.HANDLING_THREAD]
        if jack:
            self.assertEqual((policy, priority), (harness.SCHED_FIFO, min(jack) - 1), found)
            self.assertEqual(said, 'tessilo: DEBUG - Handling thread: realtime priority %d '
                             '(SCHED_FIFO)' % priority)
        else:  # a server without realtime scheduling (jackd -r)
            self.assertEqual(policy, harness.SCHED_OTHER, found)
            self.assertEqual(said, 'tessilo: DEBUG - Handling thread: normal priority; JACK runs '
                             'its clients without realtime scheduling')
        self.assertEqual(found[tessilo.proc.pid][1], harness.SCHED_OTHER, 'the main thread')
        self.assertEqual(tessilo.finish(signal.SIGINT), 0, tessilo.err.text())


class StartupTest(TessiloTestCase):
    """Every way tessilo ends at start-up, and the order of its first lines."""

    HELP_TEXTS = [
        'Execute external commands when specific MIDI messages are received.',
        'CONFIG', 'Configuration file in YAML syntax.', '--backend',
        'MIDI backend API (default: OS dependent)', '--port',
        'MIDI input port name or number (default: open virtual input)', '--verbose',
        'verbose output', '--help',
    ]

    @classmethod
    def setUpClass(cls):
        cls.clients = JackClients(cls.addClassCleanup)

    def assertOpensNoMidiInput(self, run):
        start = self.clients.mark()
        result = run()
        end = self.clients.mark()
        self.assertFalse([c for c in self.clients.registered(start, end) if is_tessilo_client(c)],
                         'a MIDI client was opened')
        return result

    def assertOpensMidiInput(self, run):
        start = self.clients.mark()
        result = run()
        end = self.clients.mark()
        self.assertTrue([c for c in self.clients.registered(start, end) if is_tessilo_client(c)],
                        'no MIDI client was opened')
        return result

    def test_help_goes_to_stdout_and_opens_nothing(self):
        for args in (['-h'], ['--help'], ['--backend', 'jack', '-h', 'no-such.yaml'],
                     [MAPPING, '--backend', 'jack', '--help']):
            with self.subTest(args=args):
                result = self.assertOpensNoMidiInput(lambda: run_tessilo(*args))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, '')
                self.assertRegex(result.stdout.splitlines()[0], r'(?i)^usage:')
                # The help may wrap its texts; compare with the line breaks gone.
                flowing = ' '.join(result.stdout.split())
                for text in self.HELP_TEXTS:
                    self.assertIn(text, flowing)
                self.assertNoLogLines(result.stdout)

    def test_help_and_version_need_no_display(self):
        version = re.compile(r'tessilo \d+\.\d+\.\d+')
        for args, expected in ((['--help'], re.compile(r'(?s)usage: tessilo .*')),
                               (['--version'], version), (['--vers'], version)):
            with self.subTest(args=args):
                result = self.assertOpensNoMidiInput(
                    lambda: run_tessilo(*args, env=without_display()))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, '')
                self.assertRegex(result.stdout.rstrip('\n'), expected)

    def test_a_run_that_cannot_type_fails_before_the_port_opens(self):
        result = self.assertOpensNoMidiInput(
            lambda: run_tessilo('--backend', 'jack', MAPPING, env=without_display()))
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout, '')
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertIn('uinput', lines[0])
        self.assertIn('XTEST: DISPLAY is not set', lines[0])

    def test_malformed_command_line_gives_usage_and_status_2(self):
        cases = [
            ('no path', ['--backend', 'jack']),
            ('two paths', ['--backend', 'jack', MAPPING, MAPPING]),
            ('unknown option', ['--backend', 'jack', '--bogus', MAPPING]),
            ('back end in capitals', ['--backend', 'ALSA', MAPPING]),
            ('unknown back end', ['--backend', 'pulse', MAPPING]),
            ('option without its value', ['--backend', 'jack', MAPPING, '--port']),
        ]
        for name, args in cases:
            with self.subTest(name):
                result = self.assertOpensNoMidiInput(lambda: run_tessilo(*args))
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, '')
                lines = [l for l in result.stderr.splitlines() if l.strip()]
                self.assertTrue(any(re.match(r'(?i)usage:', l) for l in lines), result.stderr)
                self.assertGreaterEqual(len(lines), 2, 'usage and an error: ' + result.stderr)
                self.assertNoLogLines(result.stderr)

    def test_port_that_cannot_be_opened(self):
        for name, config in (('mapping present', MAPPING),
                             ('mapping missing too', 'no/such/mapping.yaml')):
            with self.subTest(name):
                result = run_tessilo('--backend', 'jack', '--port', 'no-such-port', config)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stdout, '')
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertTrue(lines[0].startswith('Could not open MIDI input: '), lines[0])

    def test_missing_mapping_file_after_opening_the_virtual_port(self):
        path = 'no/such/mapping.yaml'
        for args, expected in (([], []), (['--verbose'], [ATTACHING])):
            with self.subTest(args=args):
                result = self.assertOpensMidiInput(
                    lambda: run_tessilo('--backend', 'jack', *args, path))
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stdout, '')
                self.assertEqual(result.stderr.splitlines(),
                                 expected + ['Config file not found: ' + path])

    def test_invalid_entry_stops_start_up(self):
        prefix = 'Invalid command specification: '
        cases = [
            ('unknown member', '- {name: Bad, keys: a, comment: x}\n', None),
            ('data as a sequence', '- {name: Bad, keys: a, data: [14, 65]}\n',
             prefix + "Could not parse 'data' field."),
            ('data as a float', '- {name: Bad, keys: a, data: 14.0}\n',
             prefix + "Could not parse 'data' field."),
            ('data piece with a comma', "- {name: Bad, keys: a, data: '14, 65'}\n", None),
            ('seven values', '- [Bad, x, noteon, 1, 60, a, extra]\n', None),
            ('an integer entry', '- 5\n', None),
        ]
        work = self.workdir()
        for name, text, message in cases:
            with self.subTest(name):
                path = self.write(work, 'mapping.yaml', text)
                result = run_tessilo('--backend', 'jack', path, cwd=work)
                self.assertEqual(result.returncode, 1, result.stderr)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                if message:
                    self.assertEqual(lines[0], message)
                else:
                    self.assertTrue(lines[0].startswith(prefix), lines[0])
                if name == 'data piece with a comma':
                    self.assertIn('14,', lines[0])

    def test_invalid_entry_with_verbose_shows_what_was_loaded_before_it(self):
        work = self.workdir()
        path = self.write(work, 'mapping.yaml',
                          '- {name: Good, keys: a}\n'
                          '- {name: Bad, keys: b, comment: x}\n'
                          '- {name: Never, keys: c}\n')
        result = run_tessilo('--backend', 'jack', '-v', path, cwd=work)
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stderr.splitlines()
        self.assertEqual(lines[:-1], [
            ATTACHING, CONFIG + 'Good', '', "['a']", '',
            debug("{'name': 'Bad', 'keys': 'b', 'comment': 'x'}"),
        ])
        self.assertTrue(lines[-1].startswith('Invalid command specification: '), lines[-1])

    def test_start_up_lines_in_order(self):
        # The handling thread's priority depends on the JACK server's
        # scheduling; SchedulingTest checks what it says.
        handling = 'tessilo: DEBUG - Handling thread: '
        cases = [
            ('quiet', [], [MAIN_LOOP]),
            ('verbose', ['--verbose'], [ATTACHING, *MAPPING_RECORDS, handling, MAIN_LOOP]),
        ]
        for name, args, expected in cases:
            with self.subTest(name):
                tessilo = Tessilo(self.addCleanup, '--backend', 'jack', *args, MAPPING,
                                  cwd=self.workdir())
                tessilo.wait_ready()
                lines = [handling if line.startswith(handling) else line
                         for line in tessilo.err.lines]
                self.assertEqual(lines, expected)
                self.assertEqual(tessilo.finish(signal.SIGINT), 0)

    def test_message_sent_while_the_mapping_file_loads_is_handled(self):
        # The port exists while the handler is still being built; what arrives
        # then waits for it.
        work = self.workdir()
        filler = ''.join('- {name: F%d, status: programchange, channel: 1, data: %d, keys: a}\n'
                         % (i, i % 128) for i in range(100000))
        path = self.write(work, 'big.yaml', MAPPING.read_text() + filler)
        tessilo = Tessilo(self.addCleanup, '--backend', 'jack', path, cwd=work)
        delivery = send('90 3c 64', '80 3c 40')
        loaded_before = MAIN_LOOP in tessilo.err.lines
        tessilo.err.wait_for(MAIN_LOOP, timeout=120)
        try:
            tessilo.err.wait_for(info('release: a'))
        except AssertionError as lost:
            # JACK drops the events of a cycle that a client misses: only a
            # loss beside an xrun is sent once more, and then the case can
            # only show that the note is handled.
            if not delivery.xruns:
                raise AssertionError('%s\nmidi_send: %s' % (lost, delivery))
            harness.record_resend('2 messages beside %s' % harness.counted(delivery.xruns, 'xrun'))
            send('90 3c 64', '80 3c 40')
            tessilo.err.wait_for(info('release: a'))
            self.assertEqual(tessilo.finish(signal.SIGINT), 0)
            return
        # The handler may run before the main loop's line is written; a load
        # that takes more than a second (a sanitized build) has kept the two
        # messages waiting, and says so once.
        # (One, if the note off reached the port only after the note on was
        # taken.)
        backlog = re.compile(r'tessilo: WARNING - [12] MIDI messages are waiting; the oldest came '
                             r'\d+\.\d s ago')
        lines = [line for line in tessilo.err.lines if not backlog.fullmatch(line)]
        self.assertLessEqual(len(tessilo.err.lines) - len(lines), 1, tessilo.err.text())
        self.assertCountEqual(lines, [MAIN_LOOP, info('press: a'), info('release: a')])
        self.assertEqual(tessilo.finish(signal.SIGINT), 0)
        if loaded_before:
            self.skipTest('the mapping file loaded before the messages arrived')

    def test_interrupt_in_main_loop_ends_with_status_0(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                tessilo = Tessilo(self.addCleanup, '--backend', 'jack', MAPPING, cwd=self.workdir())
                tessilo.wait_ready()
                # Every other thread, JACK's and RtMidi's included, leaves the
                # end signals to the main thread, which waits for them (and
                # while it waits the kernel shows them unblocked there).
                threads = blocked_signals(tessilo.proc.pid, but=tessilo.proc.pid)
                self.assertGreater(len(threads), 1, threads)
                for thread, blocked in threads.items():
                    self.assertTrue({signal.SIGINT, signal.SIGTERM, signal.SIGHUP} <= blocked,
                                    '%s blocks only %s' % (thread, sorted(blocked)))
                status = tessilo.finish(sig, timeout=5)
                self.assertEqual(status, 0, tessilo.err.text())
                self.assertEqual(tessilo.out.text(), '\n')
                self.assertEqual(tessilo.err.lines, [MAIN_LOOP])


def blocked_signals(pid, but):
    """The signals that each thread of a process but one blocks, by the thread's name."""
    threads = {}
    for task in pathlib.Path('/proc/%d/task' % pid).iterdir():
        if task.name == str(but):
            continue
        status = dict(line.split(':\t', 1) for line in
                      (task / 'status').read_text().splitlines() if ':\t' in line)
        mask = int(status['SigBlk'], 16)
        threads['%s (%s)' % (status['Name'].strip(), task.name)] = {
            signal.Signals(n) for n in range(1, 32) if mask >> (n - 1) & 1 and n in
            signal.valid_signals()}
    return threads


class SettingUpTest(TessiloTestCase):
    """The tools for writing a mapping: --list, --learn, --check and
    --keybindings."""

    def test_list_shows_the_ports_numbered_as_port_takes_them(self):
        RIG.midi.offer(self.addCleanup, 'e2e-source')
        result = run_tessilo(*RIG.midi.tessilo_args, '--list', env=without_display())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, '')
        listed = result.stdout.splitlines()
        self.assertEqual(listed, ['%d: %s' % (i, name)
                                  for i, name in enumerate(RIG.midi.list_ports())])
        self.assertIn('%d: %s' % (RIG.midi.list_ports().index(
            RIG.midi.port_name('e2e-source', 'out')), RIG.midi.port_name('e2e-source', 'out')),
            listed)

    FILL_IN = "  # keys: fill in the key names, such as 'ctrl s'"

    def learned(self, *args, messages, count, cwd=None):
        """The lines that `tessilo --learn ARGS` prints for `messages`, sent
        into its virtual port, once it printed `count`. Learning writes no
        debug line that would tell which message is missing: where lines
        are missing and midi_send counted an xrun near the delivery, the
        whole case is played once more to a new learner."""
        for attempt in (1, 2):
            learner = Tessilo(self.addCleanup, '--backend', 'jack', '--learn', *args,
                              cwd=cwd or self.workdir())
            learner.err.wait_for(
                re.compile(r'tessilo: INFO - Learning from tessilo:MIDI input: .*'))
            delivery = send(*messages)
            try:
                learner.out.wait_until(lambda lines: len(lines) >= count, '%d lines' % count)
                break
            except AssertionError:
                if attempt == 2 or not delivery.xruns:
                    raise
                harness.record_resend('%s beside %s' % (
                    harness.counted(len(messages), 'message'),
                    harness.counted(delivery.xruns, 'xrun')), ', '.join(messages))
                learner.finish(signal.SIGINT)
        self.assertEqual(learner.finish(signal.SIGINT), 0, learner.err.text())
        return learner.out.lines

    def test_learn_prints_entries_and_types_nothing(self):
        window = KeyWindow(self.addCleanup)
        # No focus comment: without entries for one application the focus
        # is of no use.
        expected = [
            "- {name: note 60, status: noteon, channel: 1, data: 60, keys: ''}" + self.FILL_IN,
            '- {name: control 14 65, status: controllerchange, channel: 16, data: 14 65, '
            "keys: ''}" + self.FILL_IN,
            "# control 14 at 63 on channel 16: the button's release, right after its press "
            '(control 14 65); an entry for it would act at every release too',
            "- {name: pitch bend 0 64, status: pitchbend, channel: 1, data: 0 64, keys: ''}"
            + self.FILL_IN,
            '# program change 5 on channel 4: no entry can match it: it has one data byte, and '
            'every entry matches two',
        ]
        self.assertEqual(self.learned(messages=('90 3c 64', '80 3c 40', 'bf 0e 7f', 'bf 0e 00',
                                                'e0 00 40', 'c3 05'), count=len(expected)),
                         expected)
        time.sleep(0.3)
        self.assertEqual(window.events(), [], 'learning typed')
        self.assertEqual(window.finish(signal.SIGTERM), 0)
        # What it printed loads as it stands.
        work = self.workdir()
        learned = self.write(work, 'learned.yaml', '\n'.join(expected) + '\n')
        result = run_tessilo('--check', learned, cwd=work, env=without_display())
        self.assertEqual((result.returncode, result.stderr), (0, ''))
        self.assertEqual(result.stdout, '%s: 3 entries, 0 problems, 0 warnings\n' % learned)

    def test_learn_names_the_focus_for_a_mapping_with_entries_for_one_application(self):
        window = KeyWindow(self.addCleanup)
        work = self.workdir()
        mapping = self.write(work, 'apps.yaml', '- {name: Reaper, status: noteon, channel: 1, '
                             'data: 40, app: reaper, keys: a}\n')
        # the application that has the focus: the window's WM_CLASS
        self.assertEqual(self.learned(mapping, messages=('90 3c 64',), count=2, cwd=work), [
            "# while 'key_window' or 'KeyWindow' has the focus",
            "- {name: note 60, status: noteon, channel: 1, data: 60, keys: ''}" + self.FILL_IN])
        self.assertEqual(window.finish(signal.SIGTERM), 0)

    def test_learn_names_the_entry_that_matches_already(self):
        self.assertEqual(self.learned(MAPPING, messages=('bf 0e 7f', '90 3d 64'), count=2), [
            "# control 14 at 65 on channel 16: entry 2 'Shift BC' (line 9) matches it",
            "- {name: note 61, status: noteon, channel: 1, data: 61, keys: ''}" + self.FILL_IN])

    def test_learn_into_a_closed_pipe_ends_as_an_interrupt_would(self):
        # A pager quit before the first line: standard output is a pipe that
        # nobody reads any more.
        read_end, write_end = os.pipe()
        os.close(read_end)
        learner = subprocess.Popen([TOOLS.tessilo, '--learn', '--backend', 'jack'],
                                   cwd=self.workdir(), stdin=subprocess.DEVNULL, stdout=write_end,
                                   stderr=subprocess.PIPE)
        os.close(write_end)

        def end():
            if learner.poll() is None:
                learner.kill()
                learner.wait()
            learner.stderr.close()
        self.addCleanup(end)
        err = harness.Stream(learner.stderr)
        ready = err.wait_for(re.compile(r'tessilo: INFO - Learning from tessilo:MIDI input: .*'))
        send('90 3c 64')
        try:
            status = learner.wait(harness.TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail('--learn still runs after a line it could not write')
        err.join()
        self.assertEqual(status, 0, err.text())
        # Nothing but the line that said it was learning.
        self.assertEqual(err.lines, [err.lines[ready]])

    def test_check_reports_every_problem_and_needs_no_display(self):
        work = self.workdir()
        sound = self.write(work, 'sound.yaml',
                           '- {name: Play, status: noteon, channel: 1, data: 60, keys: a}\n'
                           '- {name: Up, channel: 16, data: 16 65, keys: up}\n')
        misspelt = self.write(work, 'misspelt.yaml',
                              '# a comment first\n'
                              '- {name: Play, status: noteon, channel: 1, data: 60, keys: a}\n'
                              '- name: Save\n'
                              '  channel: 16\n'
                              '  data: 14 65\n'
                              '  keys: shfit b\n'
                              '- {name: Later, status: noteon, channel: 1, data: 60 100, keys: a}\n')
        result = run_tessilo('--check', sound, cwd=work, env=without_display())
        self.assertEqual((result.returncode, result.stderr), (0, ''))
        self.assertEqual(result.stdout, '%s: 2 entries, 0 problems, 0 warnings\n' % sound)
        result = run_tessilo('--check', misspelt, cwd=work, env=without_display())
        self.assertEqual((result.returncode, result.stderr), (1, ''))
        self.assertEqual(result.stdout.splitlines(), [
            '%s:3: entry 2 \'Save\': key \'shfit\': no binding for key \'shfit\' in '
            'keybindings.json' % misspelt,
            "%s:7: warning: entry 3 'Later': it is never reached: entry 1 'Play' (line 2) comes "
            'first and matches every message that this one matches' % misspelt,
            '%s: 3 entries, 1 problem, 1 warning' % misspelt])
        # Entries that cannot become commands: each one a line, and the
        # check goes on to the summary; a run stops at the first.
        invalid = self.write(work, 'invalid.yaml',
                             '- {name: Play, status: noteon, channel: 1, data: 60, keys: }\n'
                             '- [Stop, Stops, noteon, 1, 62]\n'
                             '- {name: Up, channel: 16, data: 16 65, keys: up}\n'
                             '- {name: Odd, comment: x, keys: a}\n')
        result = run_tessilo('--check', invalid, cwd=work, env=without_display())
        self.assertEqual((result.returncode, result.stderr), (1, ''))
        self.assertEqual([l.split(': invalid entry: ')[0] for l in result.stdout.splitlines()], [
            "%s:1: entry 1 'Play'" % invalid, "%s:2: entry 2 'Stop'" % invalid,
            "%s:4: entry 4 'Odd'" % invalid, '%s: 4 entries, 3 problems, 0 warnings' % invalid])
        result = run_tessilo(*RIG.midi.tessilo_args, invalid, cwd=work)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "Invalid command specification: 'keys' is null; write the "
                         "key names as text, such as 'ctrl a', or as a list of names\n")
        # A file that start-up refuses is refused alike.
        result = run_tessilo('--check', work / 'missing.yaml', cwd=work, env=without_display())
        self.assertEqual((result.returncode, result.stdout), (1, ''))
        self.assertEqual(result.stderr, 'Config file not found: %s\n' % (work / 'missing.yaml'))


    def test_keybindings_follow_the_layout_of_the_display(self):
        # A French (AZERTY) keyboard on the display: its keys, not the US
        # ones, type "ctrl z" and "a". The window keeps a client on the
        # display, whose server would otherwise reset to its own keymap as
        # the last client leaves. Each group has a display of its own; the
        # layout goes back to US for the cases after this one.
        window = KeyWindow(self.addCleanup)
        subprocess.run(['setxkbmap', 'fr'], check=True, timeout=30)
        self.addCleanup(subprocess.run, ['setxkbmap', 'us'], check=True, timeout=30)
        work = self.workdir(bindings=None)
        result = subprocess.run([TOOLS.tessilo, '--keybindings'], cwd=work,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        self.assertEqual((result.returncode, result.stderr), (0, b''))
        self.assertFalse(result.stdout.startswith(b'\xef\xbb\xbf'), 'a byte-order mark')
        codes = json.loads(result.stdout.decode('utf-8'))['keybindings']
        self.assertEqual({name: codes[name] for name in ('a', 'z', 'q', 'w', 'ctrl', 'é', '<')},
                         {'a': '10', 'z': '11', 'q': '1E', 'w': '2C', 'ctrl': '1D', 'é': '03',
                          '<': '56'})
        (work / 'keybindings.json').write_bytes(result.stdout)
        mapping = self.write(work, 'azerty.yaml',
                             '- {name: Undo, channel: 16, data: 14 65, keys: ctrl z}\n'
                             '- {name: A, channel: 16, data: 15 65, keys: a}\n')
        tessilo = Tessilo(self.addCleanup, '--backend', 'jack', '--verbose', mapping, cwd=work)
        tessilo.wait_ready()
        window.sender = tessilo
        play(tessilo, 'bf 0e 7f', 'bf 0f 7f')
        # X key codes are the Linux ones plus 8: Control 29, the French z on
        # 0x11 (Q on a US keyboard), a on 0x10.
        window.assert_quiet(self, [
            ('press', 37, 'Control_L'), ('press', 25, 'z'),
            ('release', 37, 'Control_L'), ('release', 25, 'z'),
            ('press', 24, 'a'), ('release', 24, 'a')])
        self.assertEqual(tessilo.finish(signal.SIGINT), 0)
        self.assertEqual(window.finish(signal.SIGTERM), 0)

    def test_keybindings_of_a_named_layout_need_no_display(self):
        result = run_tessilo('--keybindings', 'de(nodeadkeys)', env=without_display())
        self.assertEqual((result.returncode, result.stderr), (0, ''))
        codes = json.loads(result.stdout)['keybindings']
        self.assertEqual((codes['z'], codes['y'], codes['minus'], codes['intlbackslash']),
                         ('15', '2C', '35', '56'))
        if not os.path.exists('/etc/default/keyboard'):
            # Neither a display nor the system's configuration: the US layout.
            result = run_tessilo('--keybindings', env=without_display())
            self.assertEqual((result.returncode, result.stderr), (
                0, "tessilo: WARNING - There is no /etc/default/keyboard to take the keyboard "
                   "layout from; writing the bindings of 'us'\n"))
            codes = json.loads(result.stdout)['keybindings']
            self.assertEqual((codes['z'], codes['y'], codes['<']), ('2C', '15', '56'))
        result = run_tessilo('--keybindings', 'xx', env=without_display())
        self.assertEqual((result.returncode, result.stdout), (1, ''))
        self.assertEqual(result.stderr, "Unknown keyboard layout 'xx' (/usr/share/X11/xkb/rules/"
                                        "evdev.lst lists the known ones under '! layout')\n")


# The stress case: bursts of complete messages (JACK events carry no running
# status) of every length, none of a type that RtMidi filters by default
# (system exclusive, MIDI time code, clock, active sensing).
BURSTS, BURST_SIZE = 100, 100
ONE_BYTE = [0xF6, 0xFA, 0xFB, 0xFC, 0xFF]
TWO_BYTES = [0xC0, 0xD0]
THREE_BYTES = [0x80, 0x90, 0xA0, 0xB0, 0xE0]
# A command that no burst message matches: the handler finds "no cmd" for
# each, quickly (a matched control change would pause 10 ms).
MATCHES_NO_BURST = ('- {name: None, description: matched by no burst, status: 242,'
                    ' data: 127 127, keys: a}\n')


def mixed_bursts(rng, bursts, size):
    """(midi_send items, messages): `bursts` bursts of `size` random
    messages, 10 ms apart."""
    items, sent = [], []
    for _ in range(bursts):
        for _ in range(size):
            length = rng.choice((1, 2, 3))
            if length == 1:
                message = [rng.choice(ONE_BYTE)]
            elif length == 2:
                message = [rng.choice(TWO_BYTES) | rng.randrange(16), rng.randrange(128)]
            elif rng.randrange(8) == 0:
                message = [0xF2, rng.randrange(127), rng.randrange(128)]  # never 127 127
            else:
                message = [rng.choice(THREE_BYTES) | rng.randrange(16), rng.randrange(128),
                           rng.randrange(128)]
            sent.append(message)
            items.append(harness.as_item(message))
        items.append('sleep 10')
    return items, sent


def missing_in_order(sent, shown, run=8, reach=1000):
    """The indices of the messages of `sent` that the debug lines `shown`
    (their 'CH:...' parts, in arrival order) lack. One sender's messages
    arrive in the order sent, but JACK may drop some and, for a receiver out
    of step after an xrun, deliver a cycle's events twice: after a mismatch
    the two are brought in step again where `run` messages agree, skipping
    the fewest messages of either (at most `reach`)."""
    expected = [harness.shown(message) for message in sent]
    missing, i, j = [], 0, 0
    while i < len(expected):
        if j < len(shown) and expected[i] == shown[j]:
            i, j = i + 1, j + 1
            continue
        step = next(((di, total - di) for total in range(1, reach)
                     for di in range(total + 1)
                     if in_step(expected, i + di, shown, j + total - di, run)), None)
        if step is None:
            return missing + list(range(i, len(expected)))
        missing += range(i, i + step[0])
        i, j = i + step[0], j + step[1]
    return missing


def in_step(expected, i, shown, j, run):
    """Whether the next `run` messages from i and lines from j agree (or all
    that are left of both, to the end)."""
    ahead = min(run, len(expected) - i)
    return (ahead > 0 and expected[i:i + ahead] == shown[j:j + ahead]) or \
        (ahead == 0 and j == len(shown))


class MidiInputTest(TessiloTestCase):
    """MIDI messages through the rig's back end reach the handler, are logged
    and matched; --port chooses among the back end's ports."""

    DEBUG_LINE = r'tessilo: DEBUG - \[%s\] @(\d+) %s'

    def start(self, *args, stdin=subprocess.DEVNULL):
        tessilo = Tessilo(self.addCleanup, *RIG.midi.tessilo_args, '--verbose', *args, MAPPING,
                          cwd=self.workdir(), stdin=stdin)
        tessilo.wait_ready()
        return tessilo

    def debug_line(self, port_name, shown):
        return re.compile(self.DEBUG_LINE % (re.escape(port_name), shown))

    def test_matched_control_change_is_logged_and_run(self):
        tessilo = self.start()
        play(tessilo, 'bf 0e 7f')
        line = self.debug_line(VIRTUAL_PORT, 'CH:16 s:B0 d1:14 d2:127')
        at = tessilo.err.wait_for(line)
        tessilo.err.wait_for(info('release: c'), at)
        self.assertEqual(tessilo.err.lines[at + 1:], [
            info('press: shift'), info('press: b'), info('press: c'), info('delay'),
            info('release: shift'), info('release: b'), info('release: c'),
        ])
        # The time stamp is the wall clock of the start plus the delta times.
        stamp = int(line.fullmatch(tessilo.err.lines[at])[1])
        self.assertLess(abs(stamp - time.time()), 30)
        self.assertEqual(tessilo.finish(signal.SIGINT), 0)

    def test_unmatched_messages_give_no_cmd(self):
        tessilo = self.start()
        messages = [
            ('90 3d 64', 'CH: 1 s:90 d1:61 d2:100'),  # a note no command has
            ('91 3c 64', 'CH: 2 s:90 d1:60 d2:100'),  # the note, on another channel
            ('bf 0e 40', 'CH:16 s:B0 d1:14 d2:64'),   # the controller at 64, not above
            ('c3 05', 'CH: 4 s:C0 d1:5 d2:'),
            ('f6', 'CH: - s:F6 d1:None d2:'),         # RtMidi drops F8 by default
            ('f2 00 10', 'CH: - s:F2 d1:0 d2:16'),
        ]
        play(tessilo, *(m for m, _ in messages))
        at = 0
        for message, shown in messages:
            at = tessilo.err.wait_for(self.debug_line(VIRTUAL_PORT, re.escape(shown)), at)
            # The line after it may not be written yet.
            tessilo.err.wait_for(re.compile('.*'), at + 1)
            self.assertEqual(tessilo.err.lines[at + 1:at + 2], [debug('no cmd')],
                             'after ' + message)
        self.assertEqual(tessilo.finish(signal.SIGINT), 0)

    def test_note_on_at_velocity_0_is_shown_as_received(self):
        tessilo = self.start()
        play(tessilo, '90 3c 00')
        at = tessilo.err.wait_for(self.debug_line(VIRTUAL_PORT, re.escape('CH: 1 s:90 d1:60 d2:')))
        tessilo.err.wait_for(info('release: a'), at)
        self.assertEqual(tessilo.err.lines[at + 1:], [info('release: a')])
        self.assertEqual(tessilo.finish(signal.SIGINT), 0)

    def test_a_note_off_after_an_unterminated_system_exclusive_message_releases_its_key(self):
        tessilo = self.start()
        play(tessilo, '90 3c 64')
        tessilo.err.wait_for(info('press: a'))
        # RtMidi's default filter drops system exclusive messages: no debug
        # line shows it. Every later status byte ends it.
        tessilo.sender(RIG.midi).send('f0 7e 7f 09 01')
        play(tessilo, '80 3c 40', 'f6', 'c3 05')
        tessilo.err.wait_for(info('release: a'))
        self.assertEqual(tessilo.finish(signal.SIGINT), 0)

    def test_bursts_of_mixed_messages_all_reach_the_handler(self):
        """10,000 one-, two- and three-byte messages in bursts of 100, 10 ms
        apart, that match nothing: each one is counted at every step from
        RtMidi's callback to the handler. The only loss allowed is JACK's, of
        a message written near an xrun (Delivery.near_xrun); ALSA loses none."""
        seed = random.randrange(2**32)
        items, sent = mixed_bursts(random.Random(seed), BURSTS, BURST_SIZE)
        work = self.workdir()
        mapping = self.write(work, 'mapping.yaml', MATCHES_NO_BURST)
        counts = work / 'hop-counts'
        tessilo = Tessilo(self.addCleanup, *RIG.midi.tessilo_args, '--verbose', mapping, cwd=work,
                          env=dict(os.environ, TESSILO_HOP_COUNTS=str(counts)),
                          err_count={'shown': harness.DEBUG_LINE.fullmatch})
        tessilo.wait_ready()
        start = len(tessilo.err.lines)
        delivery = RIG.midi.send(*items, options=['--stamps'], timeout=600)
        # Everything is delivered: once the debug lines stop coming, what has
        # not shown never will.
        while tessilo.err.counts['shown'] < len(sent):
            before = tessilo.err.counts['shown']
            try:
                tessilo.err.wait_until(lambda lines: tessilo.err.counts['shown'] > before,
                                       'more debug lines', timeout=harness.TIMEOUT / 10)
            except AssertionError:
                break  # told below, message by message
        self.assertEqual(tessilo.finish(signal.SIGINT), 0)
        shown = [m[1] for m in map(harness.DEBUG_LINE.fullmatch, tessilo.err.lines[start:]) if m]
        missing = missing_in_order(sent, shown)
        hops = dict(line.split() for line in counts.read_text().splitlines())
        hops = {step: int(count) for step, count in hops.items()}
        story = ('seed %d; %d of %d missing, %d shown twice; hops %s; %s; '
                 'tessilo told of %d input overruns') % (
            seed, len(missing), len(sent), len(shown) - len(sent) + len(missing), hops,
            [l for l in delivery.report if not l.startswith('cycle ')],
            sum('overrun' in line for line in tessilo.err.lines))
        # Whatever reaches the callback reaches the handler.
        self.assertEqual(
            [hops['callbacks'], hops['pushed'], hops['popped'], hops['handled']],
            [len(shown)] * 4, story)
        unexplained = [(i, harness.as_item(sent[i]), delivery.xrun_distances(i)[0],
                        sorted(delivery.xrun_distances(i)[1], key=abs)[:3])
                       for i in missing if not delivery.near_xrun(i)]
        self.assertEqual(unexplained, [], story)
        if missing:
            told = sorted({min(delivery.xrun_distances(i)[1], key=abs) for i in missing})
            print('\n%s; all near an xrun, told %s cycles after the cycle that wrote' % (
                story, told), file=sys.stderr)

    def offer_source_and_decoy(self):
        """Two offered ports, e2e-decoy:out and e2e-source:out."""
        return (RIG.midi.offer(self.addCleanup, 'e2e-decoy'),
                RIG.midi.offer(self.addCleanup, 'e2e-source'))

    def assert_listens_to_source(self, tessilo, decoy, source):
        """Only the source's messages arrive, shown with its listed name."""
        decoy.send('c0 01', wait=False)  # nobody listens to it
        time.sleep(0.2)
        tessilo.play(source, 'bf 0e 7f')
        name = RIG.midi.port_name('e2e-source', 'out')
        at = tessilo.err.wait_for(self.debug_line(name, 'CH:16 s:B0 d1:14 d2:127'))
        tessilo.err.wait_for(info('release: c'), at)
        self.assertFalse([l for l in tessilo.err.lines if 's:C0' in l],
                         'a message from a port that was not opened arrived')

    def test_port_given_by_number_shows_its_name(self):
        decoy, source = self.offer_source_and_decoy()
        names = RIG.midi.list_ports()
        index = names.index(RIG.midi.port_name('e2e-source', 'out'))
        tessilo = self.start('--port', str(index))
        self.assert_listens_to_source(tessilo, decoy, source)
        self.assertEqual(tessilo.finish(signal.SIGINT), 0)

    def test_port_given_by_exact_name_or_part_of_one(self):
        decoy, source = self.offer_source_and_decoy()
        cases = [('exact name', RIG.midi.port_name('e2e-source', 'out')),
                 ('part of a name, any case', 'E2E-SOURCE')]
        for what, text in cases:
            with self.subTest(what):
                tessilo = self.start('--port', text)
                self.assert_listens_to_source(tessilo, decoy, source)
                self.assertEqual(tessilo.finish(signal.SIGINT), 0)

    def test_several_matches_ask_at_the_console(self):
        decoy, source = self.offer_source_and_decoy()
        names = RIG.midi.list_ports()
        index = names.index(RIG.midi.port_name('e2e-source', 'out'))
        tessilo = Tessilo(self.addCleanup, *RIG.midi.tessilo_args, '--verbose', '--port', 'e2e-',
                          MAPPING, cwd=self.workdir(), stdin=subprocess.PIPE)
        tessilo.err.wait_for("Several MIDI input ports match 'e2e-':")

        def candidates(lines):
            found = [l for l in lines if re.fullmatch(r'  \d+: e2e-.*', l)]
            return found if len(found) >= 2 else None
        listed = tessilo.err.wait_until(candidates, 'the two candidates')
        self.assertEqual(sorted(listed), sorted('  %d: %s' % (names.index(n), n) for n in names
                                                if n.startswith('e2e-')))
        tessilo.proc.stdin.write(b'%d\n' % index)
        tessilo.proc.stdin.flush()
        tessilo.wait_ready()
        self.assert_listens_to_source(tessilo, decoy, source)
        self.assertEqual(tessilo.finish(signal.SIGINT), 0)

    def test_end_of_input_at_the_question_ends_quietly_and_with_wait_says_why(self):
        # A service's standard input is /dev/null: the question ends at once.
        self.offer_source_and_decoy()
        names = RIG.midi.list_ports()
        candidates = ', '.join('%d: %s' % (names.index(n), n) for n in names
                               if n.startswith('e2e-'))
        result = run_tessilo(*RIG.midi.tessilo_args, '--port', 'e2e-', MAPPING,
                             cwd=self.workdir())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([l for l in result.stderr.splitlines() if l.startswith('tessilo:')], [])
        result = run_tessilo(*RIG.midi.tessilo_args, '--wait', '--port', 'e2e-', MAPPING,
                             cwd=self.workdir())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([l for l in result.stderr.splitlines() if l.startswith('tessilo:')], [
            "tessilo: ERROR - Not listening: 'e2e-' matches 2 MIDI input ports: %s; standard "
            'input ended before one was chosen. Give a port text that matches one port alone.'
            % candidates])

    def test_port_text_that_matches_nothing_fails_listing_the_ports(self):
        self.offer_source_and_decoy()
        names = RIG.midi.list_ports()
        result = run_tessilo(*RIG.midi.tessilo_args, '--port', 'no-such-port', MAPPING,
                             cwd=self.workdir())
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertTrue(lines[0].startswith(
            "Could not open MIDI input: no MIDI input port matches 'no-such-port'; "
            'the ports are: '), lines[0])
        for index, name in enumerate(names):
            self.assertIn('%d: %s' % (index, name), lines[0])

    def test_wait_opens_the_port_once_it_appears(self):
        # A controller plugged in after tessilo started, as at login.
        waiting = "tessilo: INFO - Waiting for a MIDI input port matching 'e2e-late'"
        tessilo = Tessilo(self.addCleanup, *RIG.midi.tessilo_args, '--verbose', '--wait',
                          '--port', 'e2e-late', MAPPING, cwd=self.workdir())
        at = tessilo.err.wait_for(waiting)
        # The mapping was loaded first, as at start.
        self.assertTrue([l for l in tessilo.err.lines[:at]
                         if l.startswith('tessilo: DEBUG - Config:')])
        time.sleep(1.5)  # a tick or more with nothing to open
        self.assertEqual(tessilo.log(), [waiting])
        source = RIG.midi.offer(self.addCleanup, 'e2e-late')
        name = RIG.midi.port_name('e2e-late', 'out')
        tessilo.wait_ready()
        tessilo.play(source, 'bf 0e 7f')
        tessilo.err.wait_for(info('release: c'))
        self.assertRegex(tessilo.err.text(), self.DEBUG_LINE % (re.escape(name), 'CH:16 s:B0'))
        self.assertEqual(tessilo.log(), [waiting, MAIN_LOOP, info('press: shift'), info('press: b'),
                                         info('press: c'), info('delay'), info('release: shift'),
                                         info('release: b'), info('release: c')])
        self.assertEqual(tessilo.finish(signal.SIGINT), 0, tessilo.err.text())

    def test_wait_ends_quietly_at_control_c(self):
        tessilo = Tessilo(self.addCleanup, *RIG.midi.tessilo_args, '--wait', '--port',
                          'e2e-never', MAPPING, cwd=self.workdir())
        tessilo.err.wait_for("tessilo: INFO - Waiting for a MIDI input port matching 'e2e-never'")
        self.assertEqual(tessilo.finish(signal.SIGINT), 0, tessilo.err.text())
        self.assertEqual(tessilo.out.text(), '')

    def test_listened_client_going_away_ends_nothing(self):
        decoy, source = self.offer_source_and_decoy()
        tessilo = self.start('--port', RIG.midi.port_name('e2e-source', 'out'))
        self.assert_listens_to_source(tessilo, decoy, source)
        source.remove()
        time.sleep(1.0)
        self.assertIsNone(tessilo.proc.poll(), 'tessilo ended: ' + tessilo.err.text())
        self.assertEqual(tessilo.finish(signal.SIGINT), 0, tessilo.err.text())
        self.assertEqual(tessilo.out.text(), '\n')


class PortReturnTest(TessiloTestCase):
    """The port given by --port goes away (the device unplugged, the sending
    program ended) and comes back: tessilo says both, releases the keys that
    the port's notes held, and listens to it again."""

    GONE = "tessilo: ERROR - MIDI input port '%s' is gone; waiting for it to come back"
    BACK = "tessilo: INFO - MIDI input port '%s' is back; listening again"
    A, B, C, SHIFT = 30, 48, 46, 42  # Linux key codes

    def listen_holding_a(self, client):
        """tessilo listening to the port of a new client, whose note holds
        a: the key sink, the source, its listed name and tessilo."""
        keys = RIG.key_sink(self.addCleanup)
        source = RIG.midi.offer(self.addCleanup, client)
        name = RIG.midi.port_name(client, 'out')
        tessilo = Tessilo(self.addCleanup, *RIG.midi.tessilo_args, '--verbose', '--port',
                          name, MAPPING, cwd=self.workdir())
        tessilo.wait_ready()
        keys.attach()
        keys.sender = tessilo
        tessilo.play(source, '90 3c 64')  # a held
        keys.assert_quiet(self, [('press', self.A)])
        return keys, source, name, tessilo

    def test_lost_port_is_found_again(self):
        keys, source, first_name, tessilo = self.listen_holding_a('e2e-source')
        source.remove()
        gone = tessilo.err.wait_for(self.GONE % first_name)
        # Its note off will never come: the key is released at once.
        keys.assert_quiet(self, [('press', self.A), ('release', self.A)])
        tessilo.err.wait_for(info('release: a'), gone)

        source = RIG.midi.offer(self.addCleanup, 'e2e-source')
        second_name = RIG.midi.port_name('e2e-source', 'out')
        tessilo.err.wait_for(self.BACK % second_name, gone)
        tessilo.play(source, 'bf 0e 7f')
        keys.assert_quiet(self, [('press', self.A), ('release', self.A),
                                 ('press', self.SHIFT), ('press', self.B), ('press', self.C),
                                 ('release', self.SHIFT), ('release', self.B),
                                 ('release', self.C)])
        self.assertEqual(tessilo.finish(signal.SIGINT), 0, tessilo.err.text())
        self.assertIn(keys.finish(), (None, 0))

    def test_a_sender_that_starts_again_at_once_is_lost_and_found(self):
        # The new port is listed as the old one was: JACK gives it the freed
        # name, the ALSA sequencer the freed address. Only the connection,
        # which ended with the old port, tells them apart.
        keys, source, first_name, tessilo = self.listen_holding_a('e2e-restart')
        source.remove()
        source = RIG.midi.offer(self.addCleanup, 'e2e-restart')
        gone = tessilo.err.wait_for(self.GONE % first_name)
        keys.assert_quiet(self, [('press', self.A), ('release', self.A)])
        second_name = RIG.midi.port_name('e2e-restart', 'out')
        tessilo.err.wait_for(self.BACK % second_name, gone)
        tessilo.play(source, '80 3c 40', '90 3c 64')
        keys.assert_quiet(self, [('press', self.A), ('release', self.A), ('press', self.A)])
        self.assertEqual(tessilo.finish(signal.SIGINT), 0, tessilo.err.text())
        self.assertIn(keys.finish(), (None, 0))


class TypingTestCase(TessiloTestCase):
    """A tessilo run (--verbose) whose keys the rig's key sink sees, ended by
    Control-C with status 0 after each case."""

    def start_typing(self, *args, cwd):
        self.keys = RIG.key_sink(self.addCleanup)
        self.tessilo = Tessilo(self.addCleanup, *RIG.midi.tessilo_args, '--verbose', *args,
                               cwd=cwd)
        self.tessilo.wait_ready()
        self.keys.attach()
        self.keys.sender = self.tessilo

    def tearDown(self):
        self.assertEqual(self.tessilo.finish(signal.SIGINT), 0)
        self.assertIn(self.keys.finish(), (None, 0))


class KeyInjectionTest(TypingTestCase):
    """Matched messages type through the rig's key path (XTEST or uinput),
    seen as Linux key codes."""

    A, B, C, X, SHIFT, UP = 30, 48, 46, 45, 42, 103
    SHIFT_BC = [('press', SHIFT), ('press', B), ('press', C),
                ('release', SHIFT), ('release', B), ('release', C)]

    def setUp(self):
        super().setUp()
        self.work = self.workdir()
        self.start_typing(MAPPING, cwd=self.work)

    def test_note_on_presses_and_note_off_releases(self):
        play(self.tessilo, '90 3c 64')
        self.keys.assert_quiet(self, [('press', self.A)])
        play(self.tessilo, '80 3c 40')
        self.keys.assert_quiet(self, [('press', self.A), ('release', self.A)])
        self.assertEqual(self.tessilo.log()[1:], [info('press: a'), info('release: a')])

    def test_a_sender_that_leaves_mid_note_has_its_key_released(self):
        # A controller unplugged, or a sending program killed, mid-note: its
        # note off never comes.
        sender = RIG.midi.connect(self.addCleanup)
        self.tessilo.play(sender, '90 3c 64')
        self.keys.assert_quiet(self, [('press', self.A)])
        sender.close()
        self.keys.wait_events(2)
        self.keys.assert_quiet(self, [('press', self.A), ('release', self.A)])
        self.assertEqual(self.tessilo.log()[1:], [info('press: a'), info('release: a')])

    def test_note_on_at_velocity_0_releases(self):
        # Many controllers end a note so (running status): MIDI's note off.
        play(self.tessilo, '90 3c 64')
        self.keys.assert_quiet(self, [('press', self.A)])
        play(self.tessilo, '90 3c 00')
        self.keys.assert_quiet(self, [('press', self.A), ('release', self.A)])
        self.assertEqual(self.tessilo.log()[1:], [info('press: a'), info('release: a')])

    def test_control_change_presses_all_pauses_and_releases_in_order(self):
        play(self.tessilo, 'bf 0e 7f')
        self.keys.assert_quiet(self, self.SHIFT_BC)
        self.assertEqual(self.tessilo.log()[1:], [
            info('press: shift'), info('press: b'), info('press: c'), info('delay'),
            info('release: shift'), info('release: b'), info('release: c'),
        ])
        # The pause lies between the last press and the first release.
        at = {line: i for i, line in enumerate(self.tessilo.log())}
        self.assertLess(at[info('press: c')], at[info('delay')])
        self.assertLess(at[info('delay')], at[info('release: shift')])

    def test_pair_rule_maps_the_value_to_63_64_or_65(self):
        # Controller 14 on channel 16 is bound at 65: every value from 65 up
        # taps it; 64 and the values below it do not.
        play(self.tessilo, 'bf 0e 41', 'bf 0e 40', 'bf 0e 3f', 'bf 0e 00', 'bf 0e 64')
        self.keys.assert_quiet(self, self.SHIFT_BC * 2)
        self.assertEqual(self.tessilo.err.lines.count(info('delay')), 2)

    def test_unbound_key_abandons_the_rest_and_the_next_message_works(self):
        play(self.tessilo, 'bf 0f 7f')
        self.tessilo.err.wait_for('tessilo: ERROR - Error calling external command.')
        # The note off of "Hold A" releases the a that stayed down.
        play(self.tessilo, '80 3c 40')
        self.keys.assert_quiet(self, [('press', self.A), ('release', self.A)])
        lines = self.tessilo.log()
        error = lines.index('tessilo: ERROR - Error calling external command.')
        self.assertEqual(lines[1:error], [info('press: a'), info('press: nosuchkey')])
        description = lines[error + 1]
        self.assertIsNone(LOG_LINE.match(description), 'a description line must follow')
        self.assertTrue(description.strip())
        self.assertEqual(lines[error + 2:], [info('release: a')])

    def test_bindings_file_is_read_at_every_key_step(self):
        edited = edited_bindings(b='2D')  # b types x
        play(self.tessilo, 'bf 0e 7f')
        self.keys.wait_events(6)
        self.write(self.work, 'keybindings.json', json.dumps(edited))
        play(self.tessilo, 'bf 0e 7f')
        self.keys.wait_events(12)
        (self.work / 'keybindings.json').unlink()
        play(self.tessilo, 'bf 0e 7f')
        self.tessilo.err.wait_for('tessilo: ERROR - Error calling external command.')
        shutil.copy(BINDINGS, self.work / 'keybindings.json')
        play(self.tessilo, 'bf 0e 7f')
        with_x = [('press', self.SHIFT), ('press', self.X), ('press', self.C),
                  ('release', self.SHIFT), ('release', self.X), ('release', self.C)]
        # Without the file the very first key step fails: nothing is typed.
        self.keys.assert_quiet(self, self.SHIFT_BC + with_x + self.SHIFT_BC)

    def test_note_off_releases_the_key_that_went_down(self):
        edited = edited_bindings(a='2D')  # a types x
        play(self.tessilo, '90 3c 64')
        self.keys.wait_events(1)
        self.write(self.work, 'keybindings.json', json.dumps(edited))
        play(self.tessilo, '80 3c 40')
        self.keys.wait_events(2)
        play(self.tessilo, '90 3c 64')  # now x
        self.keys.wait_events(3)
        (self.work / 'keybindings.json').unlink()
        play(self.tessilo, '80 3c 40')
        # Each note off releases the key that its note on pressed, whatever
        # the file says by then, or with no file at all.
        self.keys.assert_quiet(self, [('press', self.A), ('release', self.A),
                                      ('press', self.X), ('release', self.X)])
        self.assertEqual(self.tessilo.finish(signal.SIGINT), 0)
        self.assertEqual(self.tessilo.log()[1:], [info('press: a'), info('release: a')] * 2)

    def test_a_controllers_panic_releases_every_held_key(self):
        play(self.tessilo, '90 3c 64')
        self.keys.wait_events(1)
        play(self.tessilo, 'b4 7b 00')  # All Notes Off on channel 5; no entry has it
        self.keys.assert_quiet(self, [('press', self.A), ('release', self.A)])
        self.assertEqual(self.tessilo.log()[1:], [info('press: a'), info('release: a')])

    def test_extended_scan_code_arrives_as_its_own_key(self):
        play(self.tessilo, 'bf 10 7f')
        # Up is Linux key 103; without the E0 prefix 0x48 would be keypad 8 (72).
        self.keys.assert_quiet(self, [('press', self.UP), ('release', self.UP)])


class ReloadTest(TypingTestCase):
    """--reload: a mapping file saved anew takes over between two messages,
    seen through the rig's key path."""

    A, B, C = 30, 48, 46
    RELOADED = info('Mapping file reloaded: 1 command')
    NOT_RELOADED = 'tessilo: ERROR - Mapping file not reloaded; keeping the previous mapping.'

    @staticmethod
    def note_60_types(key):
        return '- {name: Note, status: noteon, channel: 1, data: 60, keys: %s}\n' % key

    def setUp(self):
        super().setUp()
        self.work = self.workdir()
        self.mapping = self.work / 'mapping.yaml'
        self.mapping.write_text(self.note_60_types('a'))
        self.start_typing('--reload', 'mapping.yaml', cwd=self.work)

    def tap_note_60(self):
        play(self.tessilo, '90 3c 64', '80 3c 40')

    def reloaded(self, start=0):
        """Waits for the next reload's INFO line; its index."""
        return self.tessilo.err.wait_for(self.RELOADED, start)

    def test_a_save_by_rename_and_a_rewrite_type_the_new_keys_for_the_same_note(self):
        self.tap_note_60()
        self.write(self.work, 'mapping.yaml', self.note_60_types('b'))  # by rename
        first = self.reloaded()
        self.tap_note_60()
        self.mapping.write_text(self.note_60_types('c'))  # in place
        self.reloaded(first + 1)
        self.tap_note_60()
        self.keys.assert_quiet(self, [('press', self.A), ('release', self.A),
                                      ('press', self.B), ('release', self.B),
                                      ('press', self.C), ('release', self.C)])
        # Loaded as at start: the new command's DEBUG lines before the INFO line.
        self.assertIn(CONFIG + 'Note', self.tessilo.err.lines[:first])
        self.assertEqual(self.tessilo.log().count(self.RELOADED), 2)

    def test_a_broken_edit_keeps_the_old_keys_and_says_why(self):
        self.mapping.write_text('- {name: Note, status: noteon, keys: a\n')
        at = self.tessilo.err.wait_for(self.NOT_RELOADED)
        reason = self.tessilo.err.lines[at + 1]
        self.assertIsNone(LOG_LINE.match(reason), 'the reason must follow on its own line')
        self.assertTrue(reason.startswith('Could not parse config file mapping.yaml: error at '),
                        reason)
        self.tap_note_60()
        # Fixed again: loaded once more.
        self.mapping.write_text(self.note_60_types('b'))
        self.reloaded(at)
        self.tap_note_60()
        self.keys.assert_quiet(self, [('press', self.A), ('release', self.A),
                                      ('press', self.B), ('release', self.B)])

    def test_a_file_only_touched_is_not_reloaded(self):
        later = time.time() + 5
        os.utime(self.mapping, (later, later))
        time.sleep(3.5)  # three ticks: seen, held still, and one more
        self.tap_note_60()
        self.keys.assert_quiet(self, [('press', self.A), ('release', self.A)])
        self.assertEqual([l for l in self.tessilo.log() if 'Mapping file' in l], [])

    def test_a_note_held_across_a_reload_is_released_by_it(self):
        play(self.tessilo, '90 3c 64')
        self.keys.wait_events(1)
        self.write(self.work, 'mapping.yaml', self.note_60_types('b'))
        self.reloaded()
        self.keys.assert_quiet(self, [('press', self.A), ('release', self.A)])
        # The release came first, then the new mapping took over.
        self.assertEqual(self.tessilo.log()[1:], [info('press: a'), info('release: a'),
                                                  self.RELOADED])
        play(self.tessilo, '90 3c 64')
        self.keys.assert_quiet(self, [('press', self.A), ('release', self.A), ('press', self.B)])


class XTestWindowTest(TessiloTestCase):
    """What a focused X window makes of tessilo's keys: the keysyms that the
    keymap gives them with the modifiers of the moment."""

    def test_shift_and_extended_keys_as_the_window_sees_them(self):
        window = KeyWindow(self.addCleanup)
        tessilo = Tessilo(self.addCleanup, '--backend', 'jack', '--verbose', MAPPING,
                          cwd=self.workdir())
        tessilo.wait_ready()
        window.sender = tessilo
        play(tessilo, 'bf 0e 7f', 'bf 10 7f')
        window.assert_quiet(self, [
            ('press', 50, 'Shift_L'), ('press', 56, 'B'), ('press', 54, 'C'),
            ('release', 50, 'Shift_L'), ('release', 56, 'b'), ('release', 54, 'c'),
            ('press', 111, 'Up'), ('release', 111, 'Up')])
        self.assertEqual(tessilo.finish(signal.SIGINT), 0)
        self.assertEqual(window.finish(signal.SIGTERM), 0)
        self.assertEqual(window.out.lines[-1], 'typed BC[Up]')


class EndOfRunTest(TessiloTestCase):
    """Whatever ends the run, no key that tessilo pressed stays down in the X
    server; a second interrupt ends at once."""

    def start(self, work):
        window = KeyWindow(self.addCleanup)
        tessilo = Tessilo(self.addCleanup, '--backend', 'jack', '--verbose', MAPPING, cwd=work)
        tessilo.wait_ready()
        window.sender = tessilo
        return window, tessilo

    def test_held_key_is_released_at_every_end(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                window, tessilo = self.start(self.workdir())
                play(tessilo, '90 3c 64')  # a held: its note off never comes
                window.wait_events(1)
                self.assertEqual(tessilo.finish(sig), 0, tessilo.err.text())
                window.assert_quiet(self, [('press', 38, 'a'), ('release', 38, 'a')])
                self.assertEqual(tessilo.log(),
                                 [MAIN_LOOP, info('press: a'), info('release: a')])
                self.assertEqual(tessilo.out.text(), '\n')

    def test_an_end_held_up_by_a_stalled_output_is_given_up(self):
        # Standard error a pipe that nobody reads once the run is on: the
        # debug lines of a flood fill it, and the handling thread stops in a
        # write that never returns, holding the logger.
        proc = subprocess.Popen([TOOLS.tessilo, '--backend', 'jack', '--verbose', MAPPING],
                                cwd=self.workdir(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        self.addCleanup(proc.stderr.close)
        while proc.stderr.readline().decode().rstrip('\n') != MAIN_LOOP:
            self.assertIsNone(proc.poll(), 'tessilo ended before its main loop')
        send(*['90 10 64'] * 3000)  # no entry: two debug lines each, no pause
        time.sleep(1)
        # The first interrupt is taken at once; the end then waits for the
        # logger, held by the stalled writer, when the second comes.
        proc.send_signal(signal.SIGINT)
        time.sleep(0.5)
        proc.send_signal(signal.SIGINT)
        try:
            status = proc.wait(10)
        except subprocess.TimeoutExpired:
            self.fail('tessilo did not end within 10 s of the second interrupt')
        self.assertEqual(status, 0)

    def test_held_key_is_released_as_it_was_pressed(self):
        for what, change in (('binding edited', 'edit'), ('bindings file deleted', 'delete')):
            with self.subTest(what):
                work = self.workdir()
                window, tessilo = self.start(work)
                play(tessilo, '90 3c 64')
                window.wait_events(1)
                if change == 'edit':
                    edited = edited_bindings(a='2D')
                    self.write(work, 'keybindings.json', json.dumps(edited))
                else:
                    (work / 'keybindings.json').unlink()
                self.assertEqual(tessilo.finish(signal.SIGINT), 0)
                # The a that went down comes up, not the x that a is now.
                window.assert_quiet(self, [('press', 38, 'a'), ('release', 38, 'a')])

    def test_second_interrupt_drops_what_is_queued(self):
        # The second comes while the queue is handled, or right after the
        # first, before the main loop has even woken.
        for pause in (0.3, 0.0):
            with self.subTest(pause=pause):
                for attempt in (1, 2):
                    window, tessilo = self.start(self.workdir())
                    try:
                        self.check_second_interrupt(window, tessilo, pause)
                        break
                    except LostBesideXrun as lost:
                        # JACK dropped some of the 400 beside an xrun: the case
                        # is played once more, and that is counted.
                        if attempt == 2:
                            raise AssertionError(str(lost))
                        harness.record_resend('400 messages, %s' % lost)
                    finally:
                        # The next window must not compete for the focus.
                        window.kill()
                        tessilo.kill()

    def check_second_interrupt(self, window, tessilo, pause):
        # Each tap takes at least its 10 ms pause: seconds of work queued.
        # Nothing waits for them to be taken: the interrupt comes first.
        delivery = send(*['bf 0e 7f'] * 400)
        tessilo.err.wait_for(info('delay'))
        if pause:
            tessilo.proc.send_signal(signal.SIGINT)
            time.sleep(pause)
        started = time.monotonic()
        if pause:
            tessilo.proc.send_signal(signal.SIGINT)
        else:
            interrupt_twice_at_once(tessilo.proc.pid)
        self.assertEqual(tessilo.finish(), 0)
        self.assertLess(time.monotonic() - started, 2.0, 'the second interrupt did not end it')
        dropped = [re.fullmatch(r'tessilo: ERROR - Ending at once: (\d+) queued MIDI messages? '
                                r'dropped', l) for l in tessilo.err.lines]
        counts = [int(m[1]) for m in dropped if m]
        self.assertEqual(len(counts), 1, tessilo.err.text()[-2000:])
        handled = sum(1 for l in tessilo.err.lines if ' s:B0 ' in l)
        if handled + counts[0] < 400 and delivery.xruns:
            raise LostBesideXrun('%d of them never reached the queue, beside %s'
                                 % (400 - handled - counts[0],
                                    harness.counted(delivery.xruns, 'xrun')))
        self.assertEqual(handled + counts[0], 400, delivery)
        self.assertGreater(counts[0], 0)
        if pause:
            # The first interrupt said how many were waiting, and how to drop them.
            waiting = [re.fullmatch(r'tessilo: INFO - Handling (\d+) queued MIDI messages; press '
                                    r'Control-C again to drop them', l) for l in tessilo.err.lines]
            told = [int(m[1]) for m in waiting if m]
            self.assertEqual(len(told), 1, tessilo.err.text()[-2000:])
            self.assertGreaterEqual(told[0], counts[0])
        # Every tap that began was finished: each key that went down came up.
        time.sleep(0.3)
        presses = sum(1 for e in window.events() if e[0] == 'press')
        releases = sum(1 for e in window.events() if e[0] == 'release')
        self.assertEqual(presses, releases)
        self.assertEqual(presses, 3 * handled)


class XTest:
    """XTEST through ctypes, to type into key_window without tessilo."""

    def __init__(self):
        self.x11 = ctypes.CDLL('libX11.so.6')
        self.xtst = ctypes.CDLL('libXtst.so.6')
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError('cannot open the display')

    def key(self, keycode, down):
        self.xtst.XTestFakeKeyEvent(self.display, keycode, 1 if down else 0, 0)
        self.x11.XFlush(self.display)

    def close(self):
        self.x11.XCloseDisplay(self.display)


class RigTest(unittest.TestCase):
    """The servers and tools that the other tests rely on."""

    def test_midi_send_reaches_a_jack_midi_input(self):
        dump = Program(self.addCleanup, ['stdbuf', '-oL', 'jack_midi_dump'])
        items = ('90 3c 64', 'sleep 20', '80 3c 40', 'bf 0e 7f', 'f8')
        expected = [['90', '3c', '64'], ['80', '3c', '40'], ['bf', '0e', '7f'], ['f8']]
        delivery = send(*items, to='midi-monitor:input')
        try:
            dump.out.wait_until(lambda lines: len(lines) >= 4, 'four messages')
        except AssertionError as lost:
            # JACK drops the events of a cycle that a client misses: only a
            # loss beside an xrun is sent once more, the four together, as
            # the case looks at their order.
            if not delivery.xruns:
                raise AssertionError('%s\nmidi_send: %s' % (lost, delivery))
            harness.record_resend('4 messages beside %s' % harness.counted(delivery.xruns, 'xrun'))
            sent = len(dump.out.lines)
            send(*items, to='midi-monitor:input')
            dump.out.wait_until(lambda lines: len(lines) >= sent + 4, 'four messages again')
        self.assertEqual([l.split(':', 1)[1].split()[:3] for l in dump.out.lines[-4:]], expected)
        dump.finish(signal.SIGTERM)

    def test_midi_send_gives_up_on_a_missing_port(self):
        result = subprocess.run([TOOLS.midi_send, '--to', 'nobody:here', '--timeout', '0.3', 'f8'],
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 1)
        self.assertIn("'nobody:here' did not appear", result.stderr)

    def test_key_window_reports_keys_without_autorepeat(self):
        window = KeyWindow(self.addCleanup)
        xtest = XTest()
        self.addCleanup(xtest.close)
        xtest.key(50, True)
        xtest.key(38, True)
        time.sleep(1.0)  # longer than the default autorepeat delay
        xtest.key(38, False)
        xtest.key(50, False)
        xtest.key(111, True)
        xtest.key(111, False)
        window.assert_quiet(self, [('press', 50, 'Shift_L'), ('press', 38, 'A'),
                                   ('release', 38, 'A'), ('release', 50, 'Shift_L'),
                                   ('press', 111, 'Up'), ('release', 111, 'Up')])
        self.assertEqual(window.finish(signal.SIGTERM), 0)
        self.assertEqual(window.out.lines[-1], 'typed A[Up]')

    def test_servers_stop_when_the_command_fails_or_is_stopped(self):
        for name, command, sig, status in (
                ('failing command', 'exit 7', None, 7),
                ('stopped script', 'exec sleep 60', signal.SIGTERM, 143)):
            with self.subTest(name):
                script = Program(self.addCleanup, [SERVER_SCRIPT, '--', 'sh', '-c',
                                                   'echo "$TEST_SERVERS_PIDS"; ' + command])
                at = script.out.wait_for(re.compile(r'\d+ \d+'))
                pids = [int(pid) for pid in script.out.lines[at].split()]
                self.assertEqual(script.finish(sig), status)
                for pid in pids:
                    self.assertFalse(pathlib.Path('/proc/%d' % pid).exists(),
                                     'server %d still runs' % pid)



RTMIDI_SEND = HERE / 'rtmidi_send.py'


def rtmidi_python():
    """A Python that has python-rtmidi (Debian's python3-rtmidi), or None."""
    for python in dict.fromkeys((sys.executable, '/usr/bin/python3')):
        if subprocess.run([python, '-c', 'import rtmidi'], capture_output=True).returncode == 0:
            return python
    return None


class RtMidiSender:
    """RtMidi's own JACK output as a user's program drives it, in a process
    of its own (tests/e2e/rtmidi_send.py); python-rtmidi counts no xruns, so
    a JACK client of the test's own counts those that came while it ran."""

    def __init__(self, python, settle=100, linger=100):
        self.args = [python, str(RTMIDI_SEND), '--settle', str(settle), '--linger', str(linger)]

    def send(self, *items, to=VIRTUAL_PORT):
        xruns = harness.JackXruns()
        try:
            result = subprocess.run([*self.args, '--to', to, *items], capture_output=True,
                                    text=True, timeout=60)
            time.sleep(0.1)  # for the news of a late xrun
        finally:
            xruns.close()
        delivery = harness.Delivery(['rtmidi_send: exit status %d %s' % (
            result.returncode, result.stderr.strip()), 'xruns while it ran: %d' % xruns.count])
        delivery.xruns = xruns.count
        return delivery


class RtMidiSenderTest(TessiloTestCase):
    """Messages from RtMidi's JACK output (python-rtmidi) as a user's program
    sends them, a knob's sweep and two note ons back to back, all reach the
    handler, once the sender waits for its connection and its last cycle."""

    SWEEP = ['b0 07 %02x' % value for value in range(0, 128, 8)] + ['b0 07 7f']
    NOTES = ['90 3c 64', '90 3e 64']

    def test_a_sweep_and_notes_back_to_back_all_arrive(self):
        python = rtmidi_python()
        if python is None:
            self.skipTest('python-rtmidi is not installed')
        for name, messages in (('sweep', self.SWEEP), ('notes', self.NOTES)):
            with self.subTest(name):
                tessilo = Tessilo(self.addCleanup, '--backend', 'jack', '--verbose', MAPPING,
                                  cwd=self.workdir())
                tessilo.wait_ready()
                tessilo.play(RtMidiSender(python), *messages, timeout=5)
                self.assertEqual(tessilo.finish(signal.SIGINT), 0)


class HarnessTest(TessiloTestCase):
    """A message that never reaches tessilo's handler fails the case with
    what tells the causes apart."""

    def test_a_message_to_another_client_of_the_name_names_both(self):
        first = Tessilo(self.addCleanup, '--backend', 'jack', '--verbose', MAPPING,
                        cwd=self.workdir())
        first.wait_ready()
        # JACK renames the second client tessilo-01; 'tessilo:MIDI input' is the first's.
        second = Tessilo(self.addCleanup, '--backend', 'jack', '--verbose', MAPPING,
                         cwd=self.workdir())
        second.wait_ready()
        with self.assertRaises(AssertionError) as failure:
            second.play(JACK, '90 3c 64', timeout=2)
        story = str(failure.exception)
        self.assertIn("1 of the messages ['90 3c 64'] never reached the handler", story)
        # On a busy machine an xrun near the delivery may have it sent once
        # more, to the same client: the report names both all the same.
        self.assertIn("delivered to 'tessilo:MIDI input' (clients of that name: tessilo "
                      "tessilo-01), connected to: midi_send:out", story)
        self.assertRegex(story, r'xruns near a delivery: \d+')

    def test_a_message_lost_in_a_late_cycle_is_sent_once_more(self):
        class LateOnce:
            """midi_send whose first delivery comes in a cycle that ends
            20 ms late: JACK does not run the receiver for it."""
            sends = 0

            def send(self, *items, to):
                self.sends += 1
                late = ['--late-cycle', '20'] if self.sends == 1 else []
                return MidiRig('jack', [], ['--backend', 'jack', *late]).send(*items, to=to)

        tessilo = Tessilo(self.addCleanup, '--backend', 'jack', '--verbose', MAPPING,
                          cwd=self.workdir())
        tessilo.wait_ready()
        told = io.StringIO()
        retries = self.workdir(bindings=None) / 'retries'
        os.environ[harness.RETRY_LOG] = str(retries)
        self.addCleanup(os.environ.pop, harness.RETRY_LOG)
        with contextlib.redirect_stderr(told):
            tessilo.play(LateOnce(), '90 3c 64', timeout=2)
        if len(tessilo.deliveries) == 1:
            self.skipTest('JACK ran tessilo in the late cycle this time: nothing was lost')
        self.assertRegex(told.getvalue(), r'resend in %s: 1 message beside \d+ xruns?: 90 3c 64'
                         % re.escape(self.id()))
        self.assertRegex(retries.read_text(),
                         r'\Aresend\t%s\t1 message beside \d+ xruns?\n\Z' % re.escape(self.id()))
        self.assertEqual(len(tessilo.deliveries), 2)
        self.assertGreater(tessilo.deliveries[0][1].xruns, 0)
        tessilo.err.wait_for(info('press: a'))

    def test_each_message_is_looked_for_on_its_own(self):
        # Of four sent, the first note and the control change showed, with
        # other lines between: the program change and the second note are
        # missing, not everything after the first gap.
        sent = [[0x90, 60, 100], [0xC3, 5], [0x90, 60, 100], [0xBF, 14, 127]]
        lines = ['tessilo: DEBUG - [p] @1 CH: 1 s:90 d1:60 d2:100', info('press: a'),
                 'tessilo: DEBUG - [p] @1 CH:16 s:B0 d1:14 d2:127', debug('no cmd')]
        self.assertEqual(harness.unshown(sent, lines), [[0xC3, 5], [0x90, 60, 100]])

    def test_a_message_held_in_the_queue_shows_after_the_interrupt(self):
        work = self.workdir()
        tessilo = Tessilo(self.addCleanup, '--backend', 'jack', '--verbose', MAPPING, cwd=work)
        tessilo.wait_ready()
        tessilo.play(JACK, '90 3c 64')
        # Taps of shift, b and c, each with its 10 ms pause, sent at once by a
        # sender of their own, keep the handling thread busy for seconds: the
        # note off waits behind them.
        JACK.send(*['bf 0e 7f'] * 500)
        with self.assertRaises(AssertionError) as failure:
            tessilo.play(JACK, '80 3c 40', timeout=1)
        story = str(failure.exception).splitlines()
        self.assertIn('tessilo (pid %d) ended with Control-C; its whole stderr:'
                      % tessilo.proc.pid, story)
        interrupt = story.index('--- Control-C; what follows came after it ---')
        # Sent once more if an xrun came near it: every copy waited.
        off = [i for i, line in enumerate(story) if line.endswith(' s:80 d1:60 d2:64')]
        self.assertIn(len(off), (1, 2), story)
        self.assertGreater(min(off), interrupt, story)

class AppFocusTest(TessiloTestCase):
    """Entries for one application follow the focus between windows of
    different WM_CLASS, here without a window manager: the input focus."""

    MAPPING = ('- {name: One, status: noteon, channel: 1, data: 60, app: one, keys: a}\n'
               '- {name: Two, status: noteon, channel: 1, data: 60, app: Two-Class, keys: b}\n'
               '- {name: Any, status: noteon, channel: 1, data: 60, keys: c}\n')
    A, B, C = 38, 56, 54  # X keycodes

    def start_window_manager(self):
        """Nothing here; the case under a window manager starts one."""

    def focus(self, tessilo, window, shown):
        """Moves the focus to `window`; waits for tessilo to follow it."""
        start = len(tessilo.err.lines)
        window.take_focus()
        tessilo.err.wait_for(debug('focus: ' + shown), start=start)

    def test_the_same_note_types_the_keys_of_the_focused_applications_entry(self):
        self.start_window_manager()
        work = self.workdir()
        mapping = self.write(work, 'mapping.yaml', self.MAPPING)
        one = KeyWindow(self.addCleanup, wm_class='one,One')
        tessilo = Tessilo(self.addCleanup, '--backend', 'jack', '--verbose', mapping, cwd=work)
        tessilo.wait_ready()
        # Made after the start: followed all the same.
        two = KeyWindow(self.addCleanup, wm_class='two,Two-Class')
        third = KeyWindow(self.addCleanup, wm_class='third,Third')
        for window in (one, two, third):
            window.sender = tessilo

        self.focus(tessilo, one, 'one')
        play(tessilo, '90 3c 64', '80 3c 40')
        one.assert_quiet(self, [('press', self.A, 'a'), ('release', self.A, 'a')])
        self.focus(tessilo, two, 'two (Two-Class)')
        play(tessilo, '90 3c 64', '80 3c 40')
        two.assert_quiet(self, [('press', self.B, 'b'), ('release', self.B, 'b')])
        self.focus(tessilo, third, 'third')
        play(tessilo, '90 3c 64', '80 3c 40')
        third.assert_quiet(self, [('press', self.C, 'c'), ('release', self.C, 'c')])

        # Held across a change: the note off releases what its note on pressed.
        self.focus(tessilo, one, 'one')
        play(tessilo, '90 3c 64')
        one.wait_events(3)
        self.focus(tessilo, two, 'two (Two-Class)')
        play(tessilo, '80 3c 40')
        two.assert_quiet(self, [('press', self.B, 'b'), ('release', self.B, 'b'),
                                ('release', self.A, 'a')])
        self.assertEqual(tessilo.finish(signal.SIGINT), 0)
        self.assertEqual(tessilo.log(), [MAIN_LOOP] + [info(line) for line in (
            'press: a', 'release: a', 'press: b', 'release: b', 'press: c', 'release: c',
            'press: a', 'release: a')])


class AppFocusUnderWindowManagerTest(AppFocusTest):
    """The same under openbox, which keeps _NET_ACTIVE_WINDOW on the root."""

    def start_window_manager(self):
        if not shutil.which('openbox'):
            self.skipTest('openbox is not installed (scripts/install-deps test)')
        # openbox runs its --startup command once it manages windows: one
        # mapped before then may be reparented under its feet.
        started = self.workdir(bindings=None) / 'started'
        Program(self.addCleanup, ['openbox', '--sm-disable', '--startup', 'touch %s' % started])
        harness.wait_until(started.exists, 'openbox to start', timeout=10)


class SwayFocusTest(TessiloTestCase):
    """Entries for one application under sway: tessilo follows the focused
    view over sway's IPC (SWAYSOCK), by the Wayland clients' app_ids. The
    keys still go to the X display; the log names them."""

    MAPPING = ('- {name: One, status: noteon, channel: 1, data: 60, app: one, keys: a}\n'
               '- {name: Two, status: noteon, channel: 1, data: 60, app: TWO, keys: b}\n'
               '- {name: Any, status: noteon, channel: 1, data: 60, keys: c}\n')

    def setUp(self):
        super().setUp()
        for program in ('sway', 'foot', 'swaymsg'):
            if not shutil.which(program):
                self.skipTest('%s is not installed (scripts/install-deps test)' % program)

    def test_the_same_note_types_the_keys_of_the_focused_views_entry(self):
        work = self.workdir()
        sway = harness.Sway(self.addCleanup)
        sway.client('one')
        mapping = self.write(work, 'mapping.yaml', self.MAPPING)
        tessilo = Tessilo(self.addCleanup, '--backend', 'jack', '--verbose', mapping, cwd=work,
                          env=dict(os.environ, SWAYSOCK=str(sway.socket)))
        tessilo.wait_ready()
        tessilo.err.wait_for(debug('focus: one'))
        play(tessilo, '90 3c 64', '80 3c 40')
        # A new view takes the focus; then the focus is moved back and forth.
        start = len(tessilo.err.lines)
        sway.client('two')
        tessilo.err.wait_for(debug('focus: two'), start=start)
        play(tessilo, '90 3c 64', '80 3c 40')
        start = len(tessilo.err.lines)
        sway.focus('one')
        tessilo.err.wait_for(debug('focus: one'), start=start)
        play(tessilo, '90 3c 64')
        start = len(tessilo.err.lines)
        sway.swaymsg('workspace', '2')  # an empty one: no view has the focus
        tessilo.err.wait_for(debug('focus: no application'), start=start)
        play(tessilo, '80 3c 40', '90 3c 64', '80 3c 40')
        self.assertEqual(tessilo.finish(signal.SIGINT), 0)
        self.assertEqual(tessilo.log(), [MAIN_LOOP] + [info(line) for line in (
            'press: a', 'release: a', 'press: b', 'release: b', 'press: a', 'release: a',
            'press: c', 'release: c')])


def jack_xtest_arguments(parser):
    """Parses the tools of the jack-xtest rig (--midi-send, --key-window)
    beside what `parser` knows, into TOOLS, once the servers are known to
    be there; returns the parsed arguments and the unittest arguments."""
    parser.add_argument('--midi-send', type=pathlib.Path, required=True)
    parser.add_argument('--key-window', type=pathlib.Path, required=True)
    args, rest = parser.parse_known_args()
    for var in ('JACK_DEFAULT_SERVER', 'DISPLAY'):
        if not os.environ.get(var):
            sys.exit('%s is not set: run under scripts/with-test-servers' % var)
    TOOLS.midi_send = str(args.midi_send.resolve())
    TOOLS.key_window = str(args.key_window.resolve())
    return args, rest


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--tessilo', type=pathlib.Path,
                        help='the program under test (without it only RigTest runs)')
    args, rest = jack_xtest_arguments(parser)
    global RIG
    TOOLS.tessilo = str(args.tessilo.resolve()) if args.tessilo else None
    RIG = RIGS['jack-xtest']
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == '__main__':
    main()
