#!/usr/bin/env python3
"""Tests of the installed systemd user unit (/usr/lib/systemd/user/tessilo.service),
run by scripts/test-package under scripts/with-test-servers, as root:

  scripts/with-test-servers python3 tests/package/service_test.py \\
      --midi-send BUILD/tests/e2e/midi_send --key-window BUILD/tests/e2e/key_window \\
      [unittest arguments]

Each case sets up a home of its own whose ~/.config/tessilo holds the test
mapping, keybindings.json and a tessilo.conf that names a JACK port with a
blank in its name, and starts tessilo before the port exists (the unit runs
it with --wait). The first case runs the unit's command line as written, with
the substitutions that systemd makes; the second starts the unit in a real
`systemd --user`, where the machine lets one run.
"""

import argparse
import os
import pathlib
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / 'e2e'))

import tessilo_e2e as e2e  # noqa: E402
from tessilo_e2e import BINDINGS, JACK, MAPPING, WindowKeySink  # noqa: E402

UNIT = pathlib.Path('/usr/lib/systemd/user/tessilo.service')
SYSTEMD = '/lib/systemd/systemd'
# A client name with a blank, as many controllers' are.
CLIENT = 'e2e pad'
CONF = '''# the port's name holds a blank; no quotes
TESSILO_PORT=%s
TESSILO_OPTIONS=--backend jack --verbose
''' % CLIENT
A = 30
# What the user manager takes from the session that it serves.
SESSION_VARIABLES = ('DISPLAY', 'XAUTHORITY', 'JACK_DEFAULT_SERVER', 'JACK_NO_START_SERVER')


def unit_setting(text, key):
    """The value of the unit's one `key=` line."""
    values = [line.split('=', 1)[1] for line in text.splitlines() if line.startswith(key + '=')]
    if len(values) != 1:
        raise AssertionError('the unit has %d %s= lines' % (len(values), key))
    return values[0]


def environment_file(path):
    """The VAR=value lines of an EnvironmentFile, values as they stand."""
    variables = {}
    for line in path.read_text().splitlines():
        line = line.strip()
        if line and not line.startswith(('#', ';')):
            name, value = line.split('=', 1)
            variables[name.strip()] = value
    return variables


def command_as_systemd_runs_it(command, home, variables):
    """The argument list of an ExecStart= value as systemd.service(5) makes
    it: %h is the home, the words are split as written, a word that is
    $VAR alone becomes the variable's value split at blanks (systemd 252
    takes quotes in it as quotes), ${VAR} becomes the value as it stands,
    and $$ a single $. Enough for a command line such as the unit's."""
    command = command.replace('%h', str(home)).replace('%%', '%')
    argv = []
    for word in shlex.split(command):
        if word.startswith('$') and word[1:].isidentifier():
            argv += shlex.split(variables.get(word[1:], ''))
            continue
        for name, value in variables.items():
            word = word.replace('${%s}' % name, value)
        argv.append(word.replace('$$', '$'))
    return argv


class ServiceCase(unittest.TestCase):
    def setUp(self):
        if not UNIT.exists():
            self.skipTest('%s is not installed' % UNIT)
        self.unit = UNIT.read_text()
        self.home = pathlib.Path(tempfile.mkdtemp(prefix='tessilo-home-'))
        self.addCleanup(shutil.rmtree, self.home, True)
        self.config = self.home / '.config' / 'tessilo'
        self.config.mkdir(parents=True)
        shutil.copy(MAPPING, self.config / 'mapping.yaml')
        shutil.copy(BINDINGS, self.config / 'keybindings.json')
        (self.config / 'tessilo.conf').write_text(CONF)
        self.keys = WindowKeySink(self.addCleanup)

    def type_a_note(self, waiting, story):
        """Once tessilo waits (`waiting()` holds), offers the port and plays a
        note; the window must see its key, and only it."""
        deadline = time.monotonic() + e2e.harness.TIMEOUT
        while not waiting():
            if time.monotonic() > deadline:
                raise AssertionError('tessilo does not wait for its port\n' + story())
            time.sleep(0.1)
        pad = JACK.offer(self.addCleanup, CLIENT)
        # Once a second tessilo looks for the port; a note sent before it
        # listens would be lost, so the note is sent until its key comes.
        deadline = time.monotonic() + e2e.harness.TIMEOUT
        while not self.keys.events():
            if time.monotonic() > deadline:
                raise AssertionError('no key from the note\n' + story())
            pad.send('90 3c 64', '80 3c 40')
            time.sleep(0.5)
        events = self.keys.wait_events(2)
        self.assertEqual(events[:2], [('press', A), ('release', A)], story())


class CommandLineTest(ServiceCase):
    """The unit's ExecStart= as written, run as systemd would run it."""

    def test_the_command_line_as_written_types_a_note_on_a_port_with_a_blank(self):
        self.assertEqual(unit_setting(self.unit, 'WorkingDirectory'), '%h/.config/tessilo')
        self.assertEqual(unit_setting(self.unit, 'EnvironmentFile'),
                         '-%h/.config/tessilo/tessilo.conf')
        variables = environment_file(self.config / 'tessilo.conf')
        argv = command_as_systemd_runs_it(unit_setting(self.unit, 'ExecStart'), self.home,
                                          variables)
        tessilo = e2e.Program(self.addCleanup, argv, cwd=self.config,
                              env=dict(os.environ, **variables))
        waiting = "tessilo: INFO - Waiting for a MIDI input port matching '%s'" % CLIENT
        self.type_a_note(lambda: waiting in tessilo.err.lines,
                         lambda: '\n'.join([str(argv)] + tessilo.err.lines))
        # One process: the shell made way for tessilo, which ends as at Control-C.
        self.assertEqual(tessilo.finish(signal.SIGTERM), 0, tessilo.err.text())

    def test_without_a_port_the_virtual_port_is_opened(self):
        (self.config / 'tessilo.conf').write_text('TESSILO_OPTIONS=--backend jack\n')
        variables = environment_file(self.config / 'tessilo.conf')
        argv = command_as_systemd_runs_it(unit_setting(self.unit, 'ExecStart'), self.home,
                                          variables)
        tessilo = e2e.Program(self.addCleanup, argv, cwd=self.config,
                              env=dict(os.environ, **variables))
        tessilo.err.wait_for(e2e.MAIN_LOOP)
        JACK.send('90 3c 64', '80 3c 40', to=e2e.VIRTUAL_PORT)
        self.keys.assert_quiet(self, [('press', A), ('release', A)])
        self.assertEqual(tessilo.finish(signal.SIGTERM), 0, tessilo.err.text())

    def test_a_usage_error_is_not_restarted_and_the_journal_says_why(self):
        (self.config / 'tessilo.conf').write_text('TESSILO_OPTIONS=--check\n')
        variables = environment_file(self.config / 'tessilo.conf')
        argv = command_as_systemd_runs_it(unit_setting(self.unit, 'ExecStart'), self.home,
                                          variables)
        run = subprocess.run(argv, cwd=self.config, env=dict(os.environ, **variables),
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=10)
        self.assertEqual(run.returncode, 2, run.stderr)
        self.assertIn('2', unit_setting(self.unit, 'RestartPreventExitStatus').split())
        after = command_as_systemd_runs_it(unit_setting(self.unit, 'ExecStopPost'), self.home, {})
        said = subprocess.run(after, env=dict(os.environ, EXIT_STATUS='2'),
                              capture_output=True, text=True, timeout=10)
        self.assertIn('not restarted', said.stderr)
        quiet = subprocess.run(after, env=dict(os.environ, EXIT_STATUS='1'),
                               capture_output=True, text=True, timeout=10)
        self.assertEqual((quiet.returncode, quiet.stderr), (0, ''))


class UserManager:
    """A real `systemd --user` of root's, with a home and an XDG_RUNTIME_DIR
    of its own. systemd starts a user instance only on a system that it
    booted (/run/systemd/system) and only in a cgroup of its own: the
    manager runs in a mount namespace of its own, where a tmpfs on
    /run/systemd holds that folder, and in a new cgroup of each hierarchy
    that it manages. Why it could not start is in `failure`."""

    def __init__(self, cleanup, home):
        self.home = home
        self.runtime = pathlib.Path(tempfile.mkdtemp(prefix='tessilo-xdg-'))
        cleanup(shutil.rmtree, self.runtime, True)
        self.failure = None
        self.cgroups = [pathlib.Path(m) / ('tessilo-test-%d' % os.getpid())
                        for m in self.cgroup_mounts()]
        self.env = {'HOME': str(home), 'XDG_RUNTIME_DIR': str(self.runtime),
                    'PATH': '/usr/sbin:/usr/bin:/sbin:/bin'}
        script = ['set -e', 'mount -t tmpfs tessilo-test /run/systemd',
                  'mkdir /run/systemd/system']
        for cgroup in self.cgroups:
            script += ['mkdir -p %s' % shlex.quote(str(cgroup)),
                       'echo $$ > %s' % shlex.quote(str(cgroup / 'cgroup.procs'))]
        script.append('exec env -i %s %s --user' % (
            ' '.join(shlex.quote('%s=%s' % kv) for kv in self.env.items()), SYSTEMD))
        self.proc = e2e.Program(cleanup, ['unshare', '--mount', '--propagation', 'private',
                                          'bash', '-c', '\n'.join(script)])
        cleanup(self.remove_cgroups)
        cleanup(self.stop)
        private = self.runtime / 'systemd' / 'private'
        deadline = time.monotonic() + e2e.harness.TIMEOUT
        while not self.answers(private):
            if self.proc.proc.poll() is not None or time.monotonic() > deadline:
                self.proc.kill()
                self.failure = 'systemd --user did not start (status %s): %s' % (
                    self.proc.proc.poll(), ' | '.join(self.proc.err.lines[-5:]))
                return
            time.sleep(0.1)

    @staticmethod
    def cgroup_mounts():
        """Where the unified hierarchy and the v1 name=systemd one are mounted."""
        mounts = []
        for line in pathlib.Path('/proc/self/mountinfo').read_text().splitlines():
            fields = line.split()
            kind = fields[fields.index('-') + 1]
            if kind == 'cgroup2' or (kind == 'cgroup' and 'name=systemd' in fields[-1]):
                mounts.append(fields[4])
        return mounts

    @staticmethod
    def answers(path):
        if not path.exists():
            return False
        with socket.socket(socket.AF_UNIX) as probe:
            try:
                probe.connect(str(path))
                return True
            except OSError:
                return False

    def systemctl(self, *args, env=None):
        """systemctl --user ARGS, in the manager's mount namespace."""
        return subprocess.run(
            ['nsenter', '-t', str(self.proc.proc.pid), '-m', 'env', '-i',
             *('%s=%s' % kv for kv in dict(self.env, **(env or {})).items()),
             'systemctl', '--user', '--no-pager', *args],
            capture_output=True, text=True, timeout=30)

    def stop(self):
        if self.proc.proc.poll() is None:
            self.proc.finish(signal.SIGTERM, timeout=30)

    def remove_cgroups(self):
        # Deepest first: what systemd made below them, if it left any.
        for cgroup in self.cgroups:
            for folder in sorted((p for p in cgroup.glob('**/') if p.is_dir()),
                                 key=lambda p: len(p.parts), reverse=True):
                try:
                    folder.rmdir()
                except OSError:
                    pass


class UserManagerTest(ServiceCase):
    """The unit enabled and started by a real user manager, as a user does."""

    def test_enabled_unit_types_a_note_on_a_port_with_a_blank(self):
        manager = UserManager(self.addCleanup, self.home)
        if manager.failure:
            self.skipTest(manager.failure)
        # Only to watch tessilo here: this manager has no journal to read.
        observed = self.home / 'tessilo.err'
        dropin = self.home / '.config' / 'systemd' / 'user' / 'tessilo.service.d'
        dropin.mkdir(parents=True)
        (dropin / 'observed.conf').write_text('[Service]\nStandardError=append:%s\n' % observed)
        # The session's display and JACK server, as a desktop imports them.
        session = {name: os.environ[name] for name in SESSION_VARIABLES if name in os.environ}
        imported = manager.systemctl('import-environment', *session, env=session)
        self.assertEqual(imported.returncode, 0, imported.stderr)
        started = manager.systemctl('enable', '--now', 'tessilo')
        self.assertEqual(started.returncode, 0, started.stderr)
        self.addCleanup(manager.systemctl, 'stop', 'tessilo')
        waiting = "tessilo: INFO - Waiting for a MIDI input port matching '%s'" % CLIENT

        def log():
            return observed.read_text() if observed.exists() else ''

        def story():
            return '%s\n%s' % (manager.systemctl('status', 'tessilo').stdout, log())

        self.type_a_note(lambda: waiting in log(), story)
        stopped = manager.systemctl('stop', 'tessilo')
        self.assertEqual(stopped.returncode, 0, stopped.stderr)
        # Ended by SIGTERM as by Control-C: status 0, no failure to restart from.
        state = manager.systemctl('show', '-p', 'Result', '-p', 'ExecMainStatus', 'tessilo')
        self.assertEqual(state.stdout.split(), ['Result=success', 'ExecMainStatus=0'], story())


def main():
    _, rest = e2e.jack_xtest_arguments(
        argparse.ArgumentParser(description=__doc__.split('\n\n')[0]))
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == '__main__':
    main()
