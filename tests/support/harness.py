"""What the Python test suites of tessilo share: processes whose output is
watched while they run, tessilo itself with its log, and MIDI played into it
through midi_send.

The suites set TOOLS from their command lines before any test runs.
"""

import collections
import ctypes
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import types
import unittest

# The programs under test and the test tools; paths as text, or None.
TOOLS = types.SimpleNamespace(tessilo=None, midi_send=None, key_window=None)

VIRTUAL_PORT = 'tessilo:MIDI input'
MAIN_LOOP = 'tessilo: INFO - Entering main loop. Press Control-C to exit.'
LOG_LINE = re.compile(r'^tessilo: (DEBUG|INFO|WARNING|ERROR) - ')

# Seconds to wait for anything that should come at once. An emulated guest
# or a sanitized build needs more: the suites raise it (slow_down).
TIMEOUT = float(os.environ.get('TESSILO_E2E_TIMEOUT', '10'))


def slow_down(factor):
    """Multiplies every default patience of the harness by `factor`."""
    global TIMEOUT
    TIMEOUT *= factor


def info(message):
    return 'tessilo: INFO - ' + message


def debug(message):
    return 'tessilo: DEBUG - ' + message


class Stream:
    """The lines of a pipe, collected on a thread of their own. `count` maps
    a name to a predicate on a line: matching lines are counted as they come
    (counts), so that waiting on a count costs nothing per line; with
    keep=False only the counts are kept, not the lines."""

    def __init__(self, pipe, count=None, keep=True):
        self.lines = []
        self._raw = []  # the bytes as they came, joined only when asked for
        self.counts = {name: 0 for name in (count or {})}
        self.closed = False
        self._count = count or {}
        self._keep = keep
        self._changed = threading.Condition()
        self._thread = threading.Thread(target=self._read, args=(pipe,), daemon=True)
        self._thread.start()

    def _read(self, pipe):
        try:
            for raw in pipe:
                line = raw.decode('utf-8', 'replace').rstrip('\n')
                with self._changed:
                    if self._keep:
                        self._raw.append(raw)
                        self.lines.append(line)
                    for name, matches in self._count.items():
                        if matches(line):
                            self.counts[name] += 1
                    self._changed.notify_all()
        except (OSError, ValueError):
            pass  # the pipe was closed under the reader: the program was ended
        with self._changed:
            self.closed = True
            self._changed.notify_all()

    def wait_until(self, condition, what, timeout=None):
        """Waits until condition(lines) gives neither None nor False, and
        returns what it gives; fails when the time is up or the pipe closes
        first."""
        deadline = time.monotonic() + (TIMEOUT if timeout is None else timeout)
        with self._changed:
            while True:
                result = condition(self.lines)
                done = result is not None and result is not False
                if done or self.closed or time.monotonic() >= deadline:
                    break
                self._changed.wait(min(0.5, max(0.0, deadline - time.monotonic())))
            if not done:
                raise AssertionError('%s: not seen (%s); got:\n%s' % (
                    what, 'stream closed' if self.closed else 'timed out',
                    '\n'.join(self.lines[-200:])))
            return result

    def wait_for(self, line, start=0, timeout=None):
        """Waits for a line equal to `line` (or matching it whole, if a
        pattern) at index `start` or later, and returns its index."""
        test = line.fullmatch if isinstance(line, re.Pattern) else line.__eq__
        looked = [start]  # lines before this index have been looked at

        def find(lines):
            for i in range(looked[0], len(lines)):
                if test(lines[i]):
                    return i
            looked[0] = max(looked[0], len(lines))
            return None
        return self.wait_until(find, repr(getattr(line, 'pattern', line)), timeout)

    def text(self):
        with self._changed:
            return b''.join(self._raw).decode('utf-8', 'replace')

    def join(self, timeout=None):
        self._thread.join(TIMEOUT if timeout is None else timeout)


class Program:
    """A process of a test whose output is watched while it runs; ended at
    the test's cleanup if it still runs."""

    def __init__(self, cleanup, args, cwd=None, stdin=subprocess.DEVNULL, env=None,
                 out_count=None, err_count=None, keep_out=True):
        """`cleanup` registers the process's end, e.g. a test's addCleanup."""
        self.args = [str(a) for a in args]
        self.proc = subprocess.Popen(self.args, cwd=cwd, stdin=stdin, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env)
        self.out = Stream(self.proc.stdout, out_count, keep_out)
        self.err = Stream(self.proc.stderr, err_count)
        cleanup(self.kill)

    def finish(self, sig=None, timeout=None):
        """Sends `sig` (if any), waits for the end and returns the exit status."""
        if sig is not None and self.proc.poll() is None:
            self.proc.send_signal(sig)
        timeout = TIMEOUT if timeout is None else timeout
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError('%s did not end within %s s; stderr:\n%s' % (
                self.args, timeout, '\n'.join(self.err.lines[-200:])))
        self.out.join()
        self.err.join()
        return status

    def kill(self, sig=signal.SIGTERM):
        """Ends the process with `sig`, and with SIGKILL if it still runs 5 s
        later. SIGTERM by default: a JACK client that ends on its own leaves
        the server in order."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for pipe in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            if pipe:
                pipe.close()


def log_lines(lines, levels=('INFO', 'WARNING', 'ERROR')):
    """The log lines of the given levels with the lines that continue them
    (a message with line breaks), in order; what --verbose adds is left out."""
    kept, keep = [], False
    for line in lines:
        match = LOG_LINE.match(line)
        if match:
            keep = match[1] in levels
        if keep:
            kept.append(line)
    return kept


def shown(message):
    """What tessilo's debug line of a message shows after its time stamp,
    as in 'CH:16 s:B0 d1:14 d2:127' for bytes bf 0e 7f."""
    first = message[0]
    system = first >= 0xF0
    return 'CH:%2s s:%02X d1:%s d2:%s' % (
        '-' if system else (first & 0x0F) + 1, first if system else first & 0xF0,
        message[1] if len(message) > 1 else 'None',
        message[2] if len(message) > 2 and message[2] else '')


def messages(items):
    """The messages among midi_send items, as lists of bytes; pauses are left out."""
    return [[int(byte, 16) for byte in item.split()] for item in items
            if item.split() and item.split()[0] != 'sleep']


def as_item(message):
    """A message as the midi_send item that plays it: '90 3c 64'."""
    return ' '.join('%02x' % byte for byte in message)


DEBUG_LINE = re.compile(r'tessilo: DEBUG - \[.*\] @\d+ (CH:.*)')


def unshown(sent, lines):
    """The messages of `sent` whose debug line is not among `lines`, each
    looked for on its own: a message that shows as often as it was sent is
    there, whatever came between."""
    shows = collections.Counter(m[1] for m in map(DEBUG_LINE.fullmatch, lines) if m)
    missing = []
    for message in sent:
        if shows[shown(message)] > 0:
            shows[shown(message)] -= 1
        else:
            missing.append(message)
    return missing


def counted(number, noun):
    """'1 message', '2 messages'."""
    return '%d %s%s' % (number, noun, '' if number == 1 else 's')


# The file that each resend is appended to, one line each, when set.
RETRY_LOG = 'TESSILO_RETRY_LOG'


def case_id():
    """The id of the test case that runs the caller, as unittest names it."""
    frame = sys._getframe(1)
    while frame is not None:
        case = frame.f_locals.get('self')
        if isinstance(case, unittest.TestCase):
            return case.id()
        frame = frame.f_back
    return 'outside a test case'


def record_resend(why, what=''):
    """Tells of a resend on stderr and appends it to the file that
    TESSILO_RETRY_LOG names: 'resend<TAB>CASE<TAB>WHY'. Only a loss beside
    an xrun may be sent again."""
    where = case_id()
    print('\nresend in %s: %s%s' % (where, why, ': ' + what if what else ''), file=sys.stderr)
    path = os.environ.get(RETRY_LOG)
    if path:
        with open(path, 'a') as log:
            log.write('resend\t%s\t%s\n' % (where, why))


SCHED_OTHER, SCHED_FIFO = 0, 1  # scheduling policies, as sched.h numbers them
HANDLING_THREAD = 'tessilo handler'


def threads(pid):
    """{tid: (name, policy, realtime priority)} of a process, from /proc."""
    out = {}
    for task in pathlib.Path('/proc/%d/task' % pid).iterdir():
        stat = (task / 'stat').read_text()
        name = stat[stat.index('(') + 1:stat.rindex(')')]
        fields = stat[stat.rindex(')') + 2:].split()
        # Fields 40 (rt_priority) and 41 (policy) of proc(5), from field 3 on.
        out[int(task.name)] = (name, int(fields[41 - 3]), int(fields[40 - 3]))
    return out


class Delivery:
    """What midi_send said of the messages it delivered: the xruns near
    their deliveries (JACK drops the events of a cycle that a client misses)
    and who owns the ports that received them."""

    XRUNS = re.compile(r'xruns near a delivery: (\d+)')

    def __init__(self, report):
        self.report = report  # midi_send's lines
        found = [self.XRUNS.fullmatch(line) for line in report]
        self.xruns = sum(int(m[1]) for m in found if m)

    def __str__(self):
        return '\n'.join(self.report) or '(no report)'

    def xrun_distances(self, index):
        """For message `index` of a delivery sent with --stamps: the cycle
        that wrote it, and the distance in cycles of each xrun from it
        (positive: told after it)."""
        period = next((int(l.split()[1]) for l in self.report if l.startswith('period ')), 0)
        cycles = [tuple(int(w) for w in l.split()[1::2]) for l in self.report
                  if l.startswith('cycle ')]
        written = [frame for frame, first in cycles if first <= index]
        if not period or not written:
            return None, []
        cycle = written[-1]
        # Frame times wrap around at 2**32; their difference does not.
        return cycle, [((int(l.split()[1]) - cycle + 2**31) % 2**32 - 2**31) / period
                       for l in self.report if l.startswith('xrun ')]

    def near_xrun(self, index):
        """Whether an xrun came near the cycle that wrote message `index`, as
        midi_send counts them: up to 16 cycles before it (a receiver out of
        step after an xrun), or up to the 2 + 32 cycles after it in which
        midi_send may be told late."""
        return any(-16 <= d <= 2 + 32 for d in self.xrun_distances(index)[1])


class Tessilo(Program):
    def __init__(self, cleanup, *args, cwd=None, stdin=subprocess.DEVNULL, env=None,
                 err_count=None, prefix=()):
        """`prefix` starts tessilo in its place (setpriv, prlimit: programs
        that exec it, so that the process is tessilo's)."""
        super().__init__(cleanup, [*prefix, TOOLS.tessilo, *args], cwd=cwd, stdin=stdin,
                         env=env, err_count=err_count)
        self.deliveries = []  # (items, Delivery) of what play() sent
        self._cleanup = cleanup
        self._senders = {}  # (rig name, port): the ConnectedSender that play() uses

    def wait_ready(self, timeout=None):
        return self.err.wait_for(MAIN_LOOP, timeout=timeout)

    def log(self):
        """The INFO, WARNING and ERROR lines of the log, with the lines that
        continue them: the log as it is without --verbose."""
        return log_lines(self.err.lines)

    def finish(self, sig=None, timeout=None):
        """Ends tessilo as Program.finish does, then the senders that play()
        connected to it: their leaving is no part of the case."""
        status = super().finish(sig, timeout)
        for sender in self._senders.values():
            sender.close()
        self._senders.clear()
        return status

    def sender(self, rig, to=VIRTUAL_PORT):
        """The sender of `rig` that play() connects to the port `to` of this
        tessilo for as long as it runs."""
        key = (rig.name, to)
        if key not in self._senders:
            self._senders[key] = rig.connect(self._cleanup, to)
        return self._senders[key]

    def play(self, sender, *items, to=VIRTUAL_PORT, timeout=None):
        """Plays midi_send items ('90 3c 64', 'sleep 50') through `sender` (a
        MidiRig, whose sender() stays connected to the port `to`, or an
        OfferedPort), and waits until tessilo (run with --verbose) shows each
        message's debug line: the message reached its handler.

        The messages that never show are sent once more, and only they, only
        when midi_send counted an xrun near the delivery: JACK drops the
        events of a cycle that a client misses, and that loss is the
        server's. Without an xrun the loss is tessilo's, and the case fails
        with the whole story."""
        if isinstance(sender, MidiRig):
            sender = self.sender(sender, to)
        start = len(self.err.lines)
        delivery = sender.send(*items, to=to)
        self.deliveries.append((items, delivery))
        missing = self._missing(messages(items), start, timeout)
        if missing and delivery.xruns:
            again = [as_item(m) for m in missing]
            record_resend('%s beside %s' % (counted(len(again), 'message'),
                                            counted(delivery.xruns, 'xrun')),
                          ', '.join(again))
            start = len(self.err.lines)
            delivery = sender.send(*again, to=to)
            self.deliveries.append((tuple(again), delivery))
            missing = self._missing(missing, start, timeout)
        if missing:
            raise AssertionError('%d of the messages %s never reached the handler: %s\n%s' % (
                len(missing), list(items), [as_item(m) for m in missing], self.story()))
        return delivery

    def _missing(self, sent, start, timeout):
        """Waits until the debug lines from index `start` on show each of
        the messages `sent`; returns those that did not show in time."""
        try:
            self.err.wait_until(lambda lines: not unshown(sent, lines[start:]), 'debug lines',
                                timeout)
            return []
        except AssertionError:
            return unshown(sent, self.err.lines[start:])

    def story(self):
        """Ends tessilo with Control-C and tells all that explains a message
        that had no effect: its whole log (a line that shows up only now
        waited in tessilo's queue) and what midi_send said of each delivery."""
        before = len(self.err.lines)
        if self.proc.poll() is None:
            try:
                self.finish(signal.SIGINT)
            except AssertionError:
                pass
            ended = 'ended with Control-C' if self.proc.poll() is not None else \
                'did not end after Control-C'
        else:
            self.err.join()
            ended = 'had ended with status %d' % self.proc.returncode
        lines = self.err.lines
        told = ['tessilo (pid %d) %s; its whole stderr:' % (self.proc.pid, ended),
                *lines[:before], '--- Control-C; what follows came after it ---', *lines[before:]]
        for items, delivery in self.deliveries:
            told += ['midi_send, for %s:' % list(items), str(delivery)]
        return '\n'.join(told)


class LineSender(Program):
    """A midi_send that sends what it is told, a line at a time, from one
    port for as long as it runs."""

    # The last line of each of midi_send's reports.
    REPORT_END = re.compile(Delivery.XRUNS.pattern + '|not delivered yet: .*')
    _reported = 0

    def send(self, *items, to=None, wait=True):
        """Sends messages from the port, one at a time, and returns the
        Delivery of the last; a message that nothing is connected to waits
        in midi_send until something connects. `to` is whoever connected.
        With wait=False nothing waits for midi_send's report: for a port
        that nobody is meant to hear (ALSA's midi_send waits for a
        subscriber before it reports, and gives up)."""
        report = []
        for item in items:
            self.proc.stdin.write(item.encode() + b'\n')
            self.proc.stdin.flush()
            if not wait or not messages([item]):
                continue
            end = self.out.wait_for(self.REPORT_END, self._reported, timeout=30)
            report = self.out.lines[self._reported:end + 1]
            self._reported = end + 1
        return Delivery(report)


class OfferedPort(LineSender):
    """An output port of a midi_send of its own, sending what it is told."""

    def __init__(self, cleanup, midi_send_args, client):
        super().__init__(cleanup, [TOOLS.midi_send, *midi_send_args, '--client', client,
                                   '--offer', 'out'], stdin=subprocess.PIPE)
        self._reported = self.out.wait_for('ready') + 1

    def remove(self):
        """Ends the client, and its port with it."""
        self.finish(signal.SIGTERM)


class ConnectedSender(LineSender):
    """A midi_send connected to a port until it is closed, as a controller
    that is plugged in: tessilo releases the keys of a sender that leaves
    its port, so the notes of one case come from one sender."""

    def __init__(self, cleanup, midi_send_args, to):
        super().__init__(cleanup, [TOOLS.midi_send, *midi_send_args, '--to', to],
                         stdin=subprocess.PIPE)

    def close(self):
        """Ends the sender as a controller is unplugged: its connection ends."""
        if self.proc.stdin and not self.proc.stdin.closed:
            self.proc.stdin.close()
        return self.finish()


class MidiRig:
    """A MIDI back end as tessilo meets it, with midi_send to play into it."""

    def __init__(self, name, tessilo_args, midi_send_args):
        self.name = name
        self.tessilo_args = tessilo_args  # what selects this back end in tessilo
        self._midi_send_args = midi_send_args

    def send(self, *items, to=VIRTUAL_PORT, timeout=30, options=()):
        """Plays items into the port `to`; returns the Delivery once they are
        delivered. `options` are midi_send's own ('--stamps')."""
        result = subprocess.run([TOOLS.midi_send, *self._midi_send_args, *options, '--to', to,
                                 *items],
                                capture_output=True, text=True, timeout=timeout)
        if result.returncode != 0:
            raise AssertionError('midi_send failed (%d): %s' % (result.returncode,
                                                                result.stderr))
        return Delivery(result.stdout.splitlines())

    def connect(self, cleanup, to=VIRTUAL_PORT):
        """A sender connected to the port `to` until it is closed."""
        return ConnectedSender(cleanup, self._midi_send_args, to)

    def offer(self, cleanup, client):
        """An output port 'out' of a new client named `client`."""
        return OfferedPort(cleanup, self._midi_send_args, client)

    def list_ports(self):
        """The names of the ports that tessilo's --port chooses from, in its order."""
        listed = subprocess.run([TOOLS.midi_send, *self._midi_send_args, '--list'],
                                capture_output=True, text=True, check=True, timeout=30)
        return [line.split(' ', 1)[1] for line in listed.stdout.splitlines()]

    def port_name(self, client, port):
        """The listed name of a port. JACK lists "client:port"; ALSA adds the
        sequencer address, as in "client:port 129:0"."""
        wanted = '%s:%s' % (client, port)
        names = self.list_ports()
        for name in names:
            if name == wanted or name.startswith(wanted + ' '):
                return name
        raise AssertionError('%s is not listed: %s' % (wanted, names))


class JackXruns:
    """Counts the xruns that the JACK server tells its clients of, through a
    client of its own (libjack through ctypes), from its start to close()."""

    CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)

    def __init__(self, name='xrun-watch'):
        self.count = 0
        self._jack = ctypes.CDLL('libjack.so.0')
        self._jack.jack_client_open.restype = ctypes.c_void_p
        self._jack.jack_client_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p]
        self._jack.jack_set_xrun_callback.argtypes = [ctypes.c_void_p, self.CALLBACK,
                                                      ctypes.c_void_p]
        self._jack.jack_activate.argtypes = [ctypes.c_void_p]
        self._jack.jack_client_close.argtypes = [ctypes.c_void_p]
        self._client = self._jack.jack_client_open(name.encode(), 0x01, None)  # JackNoStartServer
        if not self._client:
            raise AssertionError('cannot open the JACK client ' + name)
        self._callback = self.CALLBACK(self._on_xrun)  # kept: JACK calls it
        self._jack.jack_set_xrun_callback(self._client, self._callback, None)
        self._jack.jack_activate(self._client)

    def _on_xrun(self, _):
        self.count += 1
        return 0

    def close(self):
        if self._client:
            self._jack.jack_client_close(self._client)
            self._client = None


JACK = MidiRig('jack', ['--backend', 'jack'], ['--backend', 'jack'])
# Without --backend RtMidi tries ALSA first.
ALSA = MidiRig('alsa', [], ['--backend', 'alsa'])


def wait_until(condition, what, timeout=None):
    """Polls `condition` until it returns something true, and returns that."""
    deadline = time.monotonic() + (TIMEOUT if timeout is None else timeout)
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError('timed out waiting for ' + what)
        time.sleep(0.05)


class Sway:
    """A headless sway with Wayland clients of chosen app_ids, for a test.
    sway will not run as root, so it and its clients run as `nobody` in a
    private runtime directory, which is also their working directory (the
    test's own folder may be closed to `nobody`); root's tessilo reaches its
    IPC socket all the same. Each client is a foot terminal that runs
    `sleep`."""

    USER = ['setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups']

    def __init__(self, cleanup):
        self._cleanup = cleanup
        self.runtime = pathlib.Path(tempfile.mkdtemp(prefix='tessilo-sway-'))
        cleanup(shutil.rmtree, self.runtime, ignore_errors=True)
        shutil.chown(self.runtime, 'nobody', 'nogroup')
        self._env = {'PATH': '/usr/bin:/bin', 'HOME': str(self.runtime),
                     'XDG_RUNTIME_DIR': str(self.runtime), 'WLR_BACKENDS': 'headless',
                     'WLR_LIBINPUT_NO_DEVICES': '1', 'WLR_RENDERER': 'pixman'}
        self.proc = Program(cleanup, self.USER + ['sway', '-c', '/dev/null'], cwd=self.runtime,
                            env=self._env)

        def socket():
            if self.proc.proc.poll() is not None:
                raise AssertionError('sway ended: ' + self.proc.err.text())
            return next(iter(self.runtime.glob('sway-ipc.*.sock')), None)
        self.socket = wait_until(socket, 'the sway IPC socket')
        wait_until(lambda: (self.runtime / 'wayland-1').exists(), 'the Wayland socket')

    def swaymsg(self, *args):
        return subprocess.run(['swaymsg', *args], env=dict(os.environ, SWAYSOCK=str(self.socket)),
                              capture_output=True, text=True, check=True).stdout

    def app_ids(self):
        tree = json.loads(self.swaymsg('-r', '-t', 'get_tree'))
        found = []

        def walk(node):
            if node.get('app_id'):
                found.append(node['app_id'])
            for child in node.get('nodes', []) + node.get('floating_nodes', []):
                walk(child)
        walk(tree)
        return found

    def client(self, app_id):
        """Starts a client and returns once sway has mapped it (it then has the
        focus, as a new window does)."""
        Program(self._cleanup, self.USER + ['foot', '--app-id=' + app_id, 'sleep', '1000'],
                cwd=self.runtime, env=dict(self._env, WAYLAND_DISPLAY='wayland-1'))
        wait_until(lambda: app_id in self.app_ids(), 'the sway client ' + app_id)

    def focus(self, app_id):
        self.swaymsg('[app_id="%s"] focus' % app_id)
