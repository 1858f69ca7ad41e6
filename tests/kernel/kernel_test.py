#!/usr/bin/env python3
"""Kernel tests of tessilo, run as root inside a booted Linux kernel that has
the ALSA sequencer (snd-seq, snd-seq-dummy) and uinput; scripts/test-kernel
boots one under QEMU and runs this there:

  python3 tests/kernel/kernel_test.py --tessilo BUILD/src/dispatcher/tessilo \\
      --midi-send BUILD/tests/e2e/midi_send --scan-key-table BUILD/tests/kernel/scan_key_table \\
      --realtime-kit-standin BUILD/tests/kernel/realtime_kit_standin \\
      --results DIR [unittest arguments, e.g. UinputDeviceTest]

It runs the rig-independent groups of tests/e2e on the ALSA sequencer and
uinput, and beside them the tests that only a real kernel can answer: every
row of the scan-code table on the device, the device itself, the ALSA
sequencer's own list and port, the fallback order as an unprivileged user,
and the package's udev rule on the uinput device. DIR receives summary.txt:
each case's outcome, the output of each one that failed, and the counts.
"""

import argparse
import errno
import fcntl
import grp
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = pathlib.Path(__file__).resolve().parent
UDEV_RULE = HERE.parent.parent / 'packaging' / 'linux' / '60-tessilo-uinput.rules'
# An emulated guest is several times slower than the host.
os.environ.setdefault('TESSILO_E2E_TIMEOUT', '30')
sys.path.insert(0, str(HERE.parent / 'e2e'))

import tessilo_e2e as e2e  # noqa: E402
from tessilo_e2e import (ALSA, MAPPING, EV_KEY, EV_SYN, Program, Tessilo,  # noqa: E402
                         TessiloTestCase, UinputKeySink, info, uinput_devices)
from harness import HANDLING_THREAD, SCHED_FIFO, SCHED_OTHER, threads  # noqa: E402

SCAN_KEY_TABLE = None  # set in main()
REALTIME_KIT_STANDIN = None  # set in main()

# The groups of tests/e2e that run here on ALSA + uinput.
SHARED_GROUPS = ['MidiInputTest', 'PortReturnTest', 'KeyInjectionTest', 'ReloadTest']

BUS_VIRTUAL = 0x06
KEY_MAX = 0x2ff
NOBODY = ['--reuid', 'nobody', '--regid', 'nogroup']
AUDIO_GROUP = 'audio'
# The group that a udev rule would give /dev/uinput; no name is needed.
UINPUT_GROUP = '4242'


def ioc_read(number, size):
    """_IOC(_IOC_READ, 'E', number, size) of <linux/input.h>."""
    return (2 << 30) | (size << 16) | (ord('E') << 8) | number


def eviocg(fd, number, size):
    buffer = bytearray(size)
    fcntl.ioctl(fd, ioc_read(number, size), buffer)
    return bytes(buffer)


def bits(data):
    return {i for i in range(len(data) * 8) if data[i // 8] >> (i % 8) & 1}


def scan_key_table():
    """The translation's own table: (scan code as keybindings.json writes it,
    Linux key code) for each row."""
    out = subprocess.run([SCAN_KEY_TABLE], capture_output=True, text=True, check=True).stdout
    return [(scan, int(code)) for scan, code in (line.split() for line in out.splitlines())]


def sequencer_clients():
    """The ALSA sequencer's own list: {client name: {port name: capabilities}}."""
    clients = {}
    ports = None
    for line in pathlib.Path('/proc/asound/seq/clients').read_text().splitlines():
        client = re.match(r'Client +\d+ : "(.*)" \[', line)
        port = re.match(r' +Port +\d+ : "(.*)" \((.*)\)', line)
        if client:
            ports = clients.setdefault(client[1], {})
        elif port and ports is not None:
            ports[port[1]] = port[2]
    return clients


class AlsaSequencerTest(TessiloTestCase):
    """tessilo on the ALSA sequencer, which RtMidi picks without --backend."""

    def test_virtual_port_is_in_the_sequencers_list_while_tessilo_runs(self):
        self.assertNotIn('tessilo', sequencer_clients())
        tessilo = Tessilo(self.addCleanup, MAPPING, cwd=self.workdir())
        tessilo.wait_ready()
        clients = sequencer_clients()
        self.assertIn('tessilo', clients, clients)
        self.assertIn('MIDI input', clients['tessilo'], clients)
        # Writable, and open to subscriptions: senders can connect to it.
        self.assertRegex(clients['tessilo']['MIDI input'], r'^.W', clients)
        self.assertEqual(tessilo.finish(signal.SIGINT), 0)
        self.assertNotIn('tessilo', sequencer_clients())

    def test_part_of_a_name_opens_midi_through(self):
        through = next(n for n in ALSA.list_ports() if n.startswith('Midi Through:'))
        tessilo = Tessilo(self.addCleanup, '--verbose', '--port', 'Midi Through', MAPPING,
                          cwd=self.workdir())
        tessilo.wait_ready()
        ALSA.send('bf 0e 7f', to='Midi Through:0')
        at = tessilo.err.wait_for(re.compile(r'tessilo: DEBUG - \[%s\] @\d+ %s' % (
            re.escape(through), re.escape('CH:16 s:B0 d1:14 d2:127'))))
        tessilo.err.wait_for(info('release: c'), at)
        self.assertEqual(tessilo.finish(signal.SIGINT), 0)

    def test_a_lost_controller_is_never_found_again_as_its_identical_twin(self):
        # Two controllers of one model: one name, two addresses.
        gone_text = "tessilo: ERROR - MIDI input port '%s' is gone; waiting for it to come back"
        back_text = "tessilo: INFO - MIDI input port '%s' is back; listening again"
        opened = ALSA.offer(self.addCleanup, 'e2e-twin')
        opened_name = ALSA.port_name('e2e-twin', 'out')
        twin = ALSA.offer(self.addCleanup, 'e2e-twin')
        twin_name = next(n for n in ALSA.list_ports()
                         if n.startswith('e2e-twin:out ') and n != opened_name)
        tessilo = Tessilo(self.addCleanup, '--verbose', '--port', opened_name, MAPPING,
                          cwd=self.workdir())
        tessilo.wait_ready()
        opened.remove()
        gone = tessilo.err.wait_for(gone_text % opened_name)
        time.sleep(2.5)  # two ticks of the watch at least
        self.assertNotIn(back_text % twin_name, tessilo.err.lines[gone:])
        twin.send('bf 0e 7f', wait=False)
        time.sleep(0.5)
        self.assertFalse(any(l.startswith('tessilo: DEBUG - [') for l in tessilo.err.lines[gone:]),
                         'the twin is listened to')

        # Plugged in again: found, whatever address it has now.
        ALSA.offer(self.addCleanup, 'e2e-twin')
        again = next(n for n in ALSA.list_ports() if n.startswith('e2e-twin:out ') and n != twin_name)
        tessilo.err.wait_for(back_text % again, gone)
        self.assertEqual(tessilo.finish(signal.SIGINT), 0, tessilo.err.text())

    def test_midi_send_gives_up_on_a_missing_port(self):
        result = subprocess.run([e2e.TOOLS.midi_send, '--backend', 'alsa', '--to', 'nobody:here',
                                 '--timeout', '0.3', 'f8'], capture_output=True, text=True,
                                timeout=30)
        self.assertEqual(result.returncode, 1)
        self.assertIn("'nobody:here' did not appear", result.stderr)


class UinputDeviceTest(TessiloTestCase):
    """The "tessilo" uinput device as the kernel shows it."""

    maxDiff = None  # a missing row is named in full

    def start(self, *args, cwd=None):
        tessilo = Tessilo(self.addCleanup, *args, MAPPING, cwd=cwd or self.workdir())
        tessilo.wait_ready()
        keys = UinputKeySink(self.addCleanup)
        keys.attach()
        keys.sender = tessilo
        return tessilo, keys

    def test_name_bus_and_declared_keys(self):
        tessilo, keys = self.start()
        fd = keys.reader.fd
        self.assertEqual(eviocg(fd, 0x06, 256).rstrip(b'\0'), b'tessilo')
        bustype = int.from_bytes(eviocg(fd, 0x02, 8)[0:2], 'little')
        self.assertEqual(bustype, BUS_VIRTUAL)
        self.assertEqual(bits(eviocg(fd, 0x20, 4)), {EV_SYN, EV_KEY})
        declared = bits(eviocg(fd, 0x20 + EV_KEY, (KEY_MAX + 8) // 8))
        self.assertEqual(declared, {code for _, code in scan_key_table()})
        self.assertEqual(tessilo.finish(signal.SIGINT), 0)

    def test_every_row_of_the_scan_code_table_arrives_as_its_key(self):
        table = scan_key_table()
        work = self.workdir(bindings=None)
        # One key name and one control change per row: controller i % 128,
        # value 65, on channel 1 + i // 128.
        names = ['k' + scan for scan, _ in table]
        self.write(work, 'keybindings.json', json.dumps(
            {'keybindings': {name: scan for name, (scan, _) in zip(names, table)}}))
        rows = ['- [%s, row, controllerchange, %d, %d 65, %s]' % (name, 1 + i // 128, i % 128,
                                                                  name)
                for i, name in enumerate(names)]
        mapping = self.write(work, 'mapping.yaml', '\n'.join(rows) + '\n')
        tessilo = Tessilo(self.addCleanup, mapping, cwd=work)
        tessilo.wait_ready()
        keys = UinputKeySink(self.addCleanup)
        keys.attach()
        keys.sender = tessilo
        ALSA.send(*('%02x %02x 7f' % (0xB0 + i // 128, i % 128) for i in range(len(table))))
        tessilo.err.wait_for(info('release: ' + names[-1]), timeout=120)
        time.sleep(0.5)  # for the last events to be read
        events = keys.events()
        missing = ['%s (%d)' % (scan, code) for scan, code in table
                   if ('press', code) not in events or ('release', code) not in events]
        self.assertEqual(missing, [], 'rows whose key did not arrive')
        self.assertEqual(events, [event for _, code in table
                                  for event in (('press', code), ('release', code))])
        self.assertEqual(tessilo.finish(signal.SIGINT), 0)

    def test_key_down_at_sigkill_is_released_by_the_kernel(self):
        tessilo, keys = self.start()
        # "Hold A" presses a and keeps it down; its sender stays.
        ALSA.connect(self.addCleanup).send('90 3c 64')
        keys.assert_quiet(self, [('press', 30)])
        tessilo.proc.send_signal(signal.SIGKILL)  # tessilo itself releases nothing
        self.assertEqual(keys.reader.wait_ended(), errno.ENODEV, 'the device stayed')
        self.assertEqual(keys.events(), [('press', 30), ('release', 30)])
        self.assertEqual(tessilo.finish(), -signal.SIGKILL)
        self.assertNotIn(keys.reader.path, uinput_devices('tessilo'))


def grant(test, device, group):
    """Read and write access to `device` for `group`, until the test ends."""
    before = os.stat(device)
    test.addCleanup(os.chmod, device, before.st_mode & 0o7777)
    test.addCleanup(os.chown, device, before.st_uid, before.st_gid)
    gid = int(group) if group.isdigit() else grp.getgrnam(group).gr_gid
    os.chown(device, 0, gid)
    os.chmod(device, 0o660)


def as_nobody(groups):
    return ['setpriv', *NOBODY, *(['--groups', groups] if groups else ['--clear-groups'])]


class FallbackTest(TessiloTestCase):
    """The order of the key paths for an unprivileged user: uinput where
    /dev/uinput can be written, else XTEST, else a start-up failure."""

    def setUp(self):
        super().setUp()
        self.assertNotIn('DISPLAY', os.environ)
        # What a desktop gives its user for MIDI: the sequencer for the audio group.
        grant(self, '/dev/snd/seq', AUDIO_GROUP)
        self.work = self.workdir()
        shutil.copy(MAPPING, self.work / 'mapping.yaml')
        for path in (self.work, *self.work.iterdir()):
            path.chmod(0o755 if path.is_dir() else 0o644)

    def test_without_uinput_access_or_display_start_up_fails_naming_both(self):
        self.assertEqual(os.stat('/dev/uinput').st_mode & 0o077, 0,
                         '/dev/uinput is open to others')
        devices = uinput_devices('tessilo')
        result = subprocess.run([*as_nobody(None), e2e.TOOLS.tessilo, 'mapping.yaml'],
                                cwd=self.work, stdin=subprocess.DEVNULL, capture_output=True,
                                text=True, timeout=60)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout, '')
        self.assertEqual(result.stderr.splitlines(), [
            'cannot send keys: uinput: cannot open /dev/uinput for writing: Permission denied '
            '(this user needs write access to /dev/uinput, e.g. through the udev rule '
            '60-tessilo-uinput.rules, and the uinput module must be loaded); '
            'XTEST: DISPLAY is not set'])
        self.assertEqual(uinput_devices('tessilo'), devices)

    def test_with_uinput_access_the_same_user_types_through_uinput(self):
        grant(self, '/dev/uinput', UINPUT_GROUP)
        tessilo = Program(self.addCleanup, [*as_nobody(AUDIO_GROUP + ',' + UINPUT_GROUP),
                                            e2e.TOOLS.tessilo, 'mapping.yaml'], cwd=self.work)
        tessilo.err.wait_for(e2e.MAIN_LOOP)
        keys = UinputKeySink(self.addCleanup)
        keys.attach()
        keys.sender = tessilo
        ALSA.send('90 3c 64', '80 3c 40')
        keys.assert_quiet(self, [('press', 30), ('release', 30)])
        owner = int(pathlib.Path('/proc/%d/status' % tessilo.proc.pid).read_text().split(
            'Uid:')[1].split()[0])
        self.assertEqual(owner, 65534)  # nobody
        self.assertEqual(tessilo.finish(signal.SIGINT), 0, tessilo.err.text())


# A bus of the test's own, open to every user, for the RealtimeKit stand-in.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""


class RealtimeTest(TessiloTestCase):
    """The handling thread's realtime scheduling as each kind of user gets
    it, seen from outside the process; the other threads stay as they are.
    --learn, which needs no key path, runs the same handling thread."""

    def setUp(self):
        super().setUp()
        grant(self, '/dev/snd/seq', AUDIO_GROUP)
        self.work = self.workdir()
        self.work.chmod(0o755)

    def learn(self, *prefix, env=None):
        """tessilo --learn, started through `prefix`, once it listens: the
        program, its handling thread's (tid, policy, priority) and the DEBUG
        line about it."""
        tessilo = Tessilo(self.addCleanup, '--verbose', '--learn', cwd=self.work, env=env,
                          prefix=prefix)
        tessilo.err.wait_for(re.compile(r'tessilo: INFO - Learning from .*'))
        said = tessilo.err.lines[tessilo.err.wait_for(
            re.compile(r'tessilo: DEBUG - Handling thread: .*'))]
        found = threads(tessilo.proc.pid)
        handling = [(tid, policy, priority) for tid, (name, policy, priority) in found.items()
                    if name == HANDLING_THREAD]
        self.assertEqual(len(handling), 1, found)
        others = [(name, policy) for tid, (name, policy, _) in found.items()
                  if name != HANDLING_THREAD]
        # The main thread (which watches the port) and RtMidi's stay as they were.
        self.assertEqual({policy for _, policy in others}, {SCHED_OTHER}, found)
        return tessilo, handling[0], said[len('tessilo: DEBUG - '):]

    def nobody(self, rtprio=None):
        limit = ['prlimit', '--rtprio=%d' % rtprio, '--'] if rtprio is not None else []
        return [*limit, *as_nobody(AUDIO_GROUP)]

    def private_bus(self):
        """A dbus-daemon of the test's own; its address."""
        socket = self.work / 'bus'
        config = self.write(self.work, 'bus.conf', BUS_CONFIG % socket)
        daemon = Program(self.addCleanup, ['dbus-daemon', '--nofork', '--nopidfile',
                                           '--config-file=%s' % config, '--print-address'])
        address = daemon.out.lines[daemon.out.wait_for(re.compile(r'unix:.*'))]
        return address

    def test_each_kind_of_user_gets_what_the_system_allows(self):
        no_bus = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS='unix:path=%s' % (self.work / 'none'))
        cases = [
            ('root', [], SCHED_FIFO, 4, 'Handling thread: realtime priority 4 (SCHED_FIFO)'),
            ('a user whose RLIMIT_RTPRIO allows it', self.nobody(10), SCHED_FIFO, 4,
             'Handling thread: realtime priority 4 (SCHED_FIFO)'),
            ('a user whose RLIMIT_RTPRIO allows less', self.nobody(2), SCHED_FIFO, 2,
             'Handling thread: realtime priority 2 (SCHED_FIFO)'),
            ('a user with neither', self.nobody(), SCHED_OTHER, 0,
             'Handling thread: normal priority; SCHED_FIFO 4 was refused (Operation not '
             'permitted; RLIMIT_RTPRIO 0) and RealtimeKit did not grant it ('),
        ]
        for what, prefix, policy, priority, said in cases:
            with self.subTest(what):
                tessilo, (_, got_policy, got_priority), line = self.learn(*prefix, env=no_bus)
                self.assertEqual((got_policy, got_priority), (policy, priority), line)
                self.assertTrue(line.startswith(said), line)
                self.assertEqual(tessilo.finish(signal.SIGINT), 0, tessilo.err.text())

    def test_a_user_without_a_limit_asks_realtime_kit(self):
        address = self.private_bus()
        standin = Program(self.addCleanup, [REALTIME_KIT_STANDIN, address],
                          stdin=subprocess.PIPE)
        standin.out.wait_for('ready')
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=address)
        tessilo, (tid, policy, priority), line = self.learn(*self.nobody(), env=env)
        self.assertEqual((policy, priority), (SCHED_FIFO, 4), line)
        self.assertEqual(line, 'Handling thread: realtime priority 4 (SCHED_FIFO) through '
                         'RealtimeKit')
        # What tessilo asked, for which thread, with the RLIMIT_RTTIME that
        # RealtimeKit demands of a caller.
        request = standin.out.lines[standin.out.wait_for(re.compile('MakeThreadRealtime .*'))]
        self.assertEqual(request, 'MakeThreadRealtime pid %d thread %d priority 4 rttime 200000'
                         % (tessilo.proc.pid, tid))
        self.assertEqual(tessilo.finish(signal.SIGINT), 0, tessilo.err.text())


class LibinputTest(TessiloTestCase):
    """The uinput device as a Wayland compositor's input stack meets it:
    udevd gives it the properties of a keyboard, and libinput (the library
    under sway, GNOME and KDE) takes it as one and reads the keys tessilo
    types."""

    # udevd and libinput share /run/udev in a mount namespace of their own,
    # so that the database that udevd writes goes with them. udevd runs the
    # system's rules (input_id marks keyboards); libinput prints each device
    # that it adds and each key, with its code.
    SCRIPT = """
        set -e
        mount -t tmpfs tmpfs /run/udev
        /lib/systemd/systemd-udevd --daemon </dev/null >/dev/null 2>&1
        udevadm control --ping --timeout=60
        udevadm trigger --subsystem-match=input --action=add
        udevadm settle --timeout=60
        stdbuf -oL libinput debug-events --show-keycodes &
        trap 'kill $! 2>/dev/null; udevadm control --exit --timeout=30; exit 0' TERM INT
        wait $!
        """

    def test_libinput_takes_the_device_for_a_keyboard_and_reads_its_keys(self):
        os.makedirs('/run/udev', exist_ok=True)
        env = dict(os.environ, SYSTEMD_IGNORE_CHROOT='1')
        libinput = Program(self.addCleanup, ['unshare', '--mount', '--propagation', 'private',
                                             'sh', '-c', self.SCRIPT], env=env)
        libinput.out.wait_for(re.compile(r'.*DEVICE_ADDED.*'), timeout=60)
        tessilo = Tessilo(self.addCleanup, MAPPING, cwd=self.workdir())
        tessilo.wait_ready()
        added = libinput.out.wait_for(re.compile(r'.*DEVICE_ADDED\s+tessilo\s.*'), timeout=30)
        self.assertRegex(libinput.out.lines[added], r'\scap:k\b')
        # "Shift BC": shift, b and c down, then up in the same order.
        ALSA.send('bf 0e 41')
        keys = ['KEY_LEFTSHIFT (42) pressed', 'KEY_B (48) pressed', 'KEY_C (46) pressed',
                'KEY_LEFTSHIFT (42) released', 'KEY_B (48) released', 'KEY_C (46) released']
        libinput.out.wait_for(re.compile(r'.*KEY_C \(46\) released'), timeout=30)
        seen = [re.sub(r'.*\s(KEY_\S+ \(\d+\) (pressed|released)).*', r'\1', line)
                for line in libinput.out.lines if 'KEYBOARD_KEY' in line]
        self.assertEqual(seen, keys, libinput.err.text())
        self.assertEqual(tessilo.finish(signal.SIGINT), 0)
        libinput.out.wait_for(re.compile(r'.*DEVICE_REMOVED\s+tessilo\s.*'), timeout=30)


class UdevRuleTest(unittest.TestCase):
    """The package's udev rule, as udev reads it for the kernel's uinput
    device."""

    DEVICE = '/sys/class/misc/uinput'

    def udevadm_test(self):
        """What `udevadm test` would do on the device's add event: its
        properties (TAGS=..., run: ...) and its log."""
        result = subprocess.run(['udevadm', 'test', '--action=add', self.DEVICE],
                                capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.splitlines(), result.stderr.splitlines()

    def install_rule(self, folder):
        folder.mkdir(parents=True, exist_ok=True)
        target = folder / UDEV_RULE.name
        shutil.copy(UDEV_RULE, target)
        self.addCleanup(target.unlink)

    def test_rule_tags_uinput_for_the_seat_and_changes_no_permission(self):
        before = os.stat('/dev/uinput')
        properties, _ = self.udevadm_test()
        self.assertNotIn('uaccess', ' '.join(l for l in properties if l.startswith('TAGS=')),
                         'uinput has the uaccess tag without the rule')
        self.install_rule(pathlib.Path('/run/udev/rules.d'))
        properties, log = self.udevadm_test()
        rule = '/run/udev/rules.d/' + UDEV_RULE.name
        self.assertIn('Reading rules file: ' + rule, log)
        # udev names the file and line of every rule it finds fault with.
        self.assertEqual([l for l in log if rule in l and not l.startswith('Reading')], [])
        tags = next(l for l in properties if l.startswith('TAGS=')).split('=', 1)[1].split(':')
        self.assertIn('uaccess', tags, properties)
        # 73-seat-late.rules hands the tagged node to logind's ACLs.
        self.assertIn("run: 'uaccess'", properties)
        after = os.stat('/dev/uinput')
        self.assertEqual((after.st_mode, after.st_uid, after.st_gid),
                         (before.st_mode, before.st_uid, before.st_gid))

    def test_udevd_tags_the_static_node_and_the_postinst_applies_the_rule(self):
        # udevd, in a mount namespace whose only rule is this one: as it
        # starts it tags the static nodes that the rules name, and the
        # package's postinst makes it apply the rule to the device at once.
        # All that it writes stays in the namespace's /run/udev.
        script = """
            set -e
            for rules in /usr/lib/udev/rules.d /etc/udev/rules.d; do
              [ ! -d "$rules" ] || mount -t tmpfs tmpfs "$rules"
            done
            mount -t tmpfs tmpfs /run/udev
            mkdir /run/udev/rules.d
            cp "$1" /run/udev/rules.d/
            tags() { udevadm info --query=property /sys/class/misc/uinput 2>/dev/null | grep '^TAGS=' || true; }
            /lib/systemd/systemd-udevd --daemon
            udevadm control --ping --timeout=60
            echo "static node: $(readlink /run/udev/static_node-tags/uaccess/uinput || true)"
            echo "before: $(tags)"
            sh "$2" configure
            udevadm settle --timeout=60
            echo "after: $(tags)"
            udevadm control --exit --timeout=60
            """
        os.makedirs('/run/udev', exist_ok=True)
        # The suite runs chrooted into the host's files: systemd's tools
        # would take that for an installation image and do nothing.
        env = dict(os.environ, SYSTEMD_IGNORE_CHROOT='1')
        postinst = UDEV_RULE.parent.parent / 'debian' / 'postinst'
        result = subprocess.run(['unshare', '--mount', '--propagation', 'private', 'sh', '-c',
                                 script, 'sh', str(UDEV_RULE), str(postinst)],
                                env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines(), [
            'static node: /dev/uinput', 'before: ', 'after: TAGS=:uaccess:'],
            'udevd said:\n' + result.stderr)


class SummaryResult(unittest.TextTestResult):
    """Keeps the passed cases too, for the summary."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.passed = []

    def addSuccess(self, test):
        super().addSuccess(test)
        self.passed.append(test)


def case_name(test):
    return '%s.%s' % (type(test).__name__, test._testMethodName)


def write_summary(path, result, seconds):
    failed = result.failures + result.errors + [(t, 'passed unexpectedly')
                                                for t in result.unexpectedSuccesses]
    lines = ['kernel tests (ALSA sequencer + uinput, Linux %s):' % os.uname().release]
    outcomes = ([(case_name(t), 'ok') for t in result.passed] +
                [(case_name(t), 'FAILED') for t, _ in failed] +
                [(case_name(t), 'skipped: ' + why) for t, why in result.skipped])
    lines += ['  %-80s %s' % outcome for outcome in sorted(outcomes)]
    for test, output in failed:
        lines += ['', '--- %s' % case_name(test)] + ['  ' + l for l in output.splitlines()]
    lines += ['', 'Ran %d tests in %.0f s' % (result.testsRun, seconds),
              'kernel: %d passed, %d failed, %d skipped' % (len(result.passed), len(failed),
                                                            len(result.skipped))]
    pathlib.Path(path).write_text('\n'.join(lines) + '\n')


def open_to_everyone(program):
    """A copy of `program` in a fresh folder that every user may enter: the
    tests run tessilo as `nobody` too, and the checkout it was built in may
    sit in a folder closed to other users."""
    folder = pathlib.Path(tempfile.mkdtemp(prefix='tessilo-program-'))
    folder.chmod(0o755)
    copy = folder / program.name
    shutil.copy2(program, copy)
    copy.chmod(0o755)
    return copy


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--tessilo', type=pathlib.Path, required=True)
    parser.add_argument('--midi-send', type=pathlib.Path, required=True)
    parser.add_argument('--scan-key-table', type=pathlib.Path, required=True)
    parser.add_argument('--realtime-kit-standin', type=pathlib.Path, required=True)
    parser.add_argument('--results', type=pathlib.Path, required=True)
    args, names = parser.parse_known_args()
    global SCAN_KEY_TABLE, REALTIME_KIT_STANDIN
    e2e.TOOLS.tessilo = str(open_to_everyone(args.tessilo.resolve()))
    e2e.TOOLS.midi_send = str(args.midi_send.resolve())
    e2e.RIG = e2e.RIGS['alsa-uinput']
    SCAN_KEY_TABLE = str(args.scan_key_table.resolve())
    REALTIME_KIT_STANDIN = str(args.realtime_kit_standin.resolve())
    os.environ.pop('DISPLAY', None)  # keys go through uinput, or nowhere

    loader = unittest.defaultTestLoader
    here = sys.modules[__name__]
    if not names:
        names = SHARED_GROUPS + ['AlsaSequencerTest', 'UinputDeviceTest', 'FallbackTest',
                                 'UdevRuleTest']
    suite = unittest.TestSuite()
    for name in names:
        module = e2e if name.split('.')[0] in SHARED_GROUPS else here
        suite.addTest(loader.loadTestsFromName(name, module))
    start = time.monotonic()
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2,
                                     resultclass=SummaryResult).run(suite)
    write_summary(args.results / 'summary.txt', result, time.monotonic() - start)
    sys.exit(0 if result.wasSuccessful() and result.testsRun > 0 else 1)


if __name__ == '__main__':
    main()
