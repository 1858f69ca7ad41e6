#!/usr/bin/env python3
"""Reliability tests of tessilo: bad mapping and key bindings files as a new
user writes them, a flood of 100,000 MIDI messages, and Control-C while
messages arrive, once and over 200 start/stop cycles that must leave no key
down. The real binary runs against a private JACK server (dummy driver) and
Xvfb; every process has a time limit, so a hang fails the test.

Run under scripts/with-test-servers, which provides JACK_DEFAULT_SERVER and
DISPLAY:

  scripts/with-test-servers python3 tests/reliability/reliability_test.py \\
      --tessilo BUILD/src/dispatcher/tessilo --midi-send BUILD/tests/e2e/midi_send \\
      --key-window BUILD/tests/e2e/key_window \\
      --midi-flood BUILD/tests/reliability/midi_flood [unittest arguments]
"""

import argparse
import json
import os
import pathlib
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / 'support'))

import harness  # noqa: E402
from harness import (JACK, LOG_LINE, MAIN_LOOP, TOOLS, Program, Tessilo,  # noqa: E402
                     log_lines)

# Set from the command line in main().
MIDI_FLOOD = None
SANITIZED = False
SOAK_MESSAGES = 100000

CALL_ERROR = 'tessilo: ERROR - Error calling external command.'
DEBUG_MESSAGE = 'tessilo: DEBUG - ['
# What a sanitizer, the C++ runtime or the kernel writes when a process dies.
CRASH_TEXT = re.compile(r'Sanitizer|runtime error:|terminate called|Segmentation fault|'
                        r'Aborted|core dumped|std::bad_alloc')

BINDINGS = {'keybindings': {'a': '1E', 'b': '30', 'c': '2E', 'd': '20', 'shift': '2A'}}
# X keycodes of those scan codes: Linux key code + 8 in the evdev keymap.
KEYCODE = {'a': 38, 'b': 56, 'c': 54, 'd': 40, 'shift': 50}


def timeout(seconds):
    """A time limit, longer for a sanitized build, which runs slower."""
    return seconds * (4 if SANITIZED else 1)


def rss_kb(pid):
    """Resident memory of a process in KiB, from /proc/PID/status."""
    with open('/proc/%d/status' % pid) as status:
        for line in status:
            if line.startswith('VmRSS:'):
                return int(line.split()[1])
    raise AssertionError('no VmRSS for process %d' % pid)


def send(*messages):
    """Plays MIDI messages ('90 3c 64') into tessilo's virtual port; nothing
    waits for tessilo (Tessilo.play does)."""
    return JACK.send(*messages, timeout=timeout(30))


class ReliabilityTestCase(unittest.TestCase):
    def workdir(self):
        path = pathlib.Path(tempfile.mkdtemp(prefix='tessilo-reliability-'))
        self.addCleanup(shutil.rmtree, path, True)
        return path

    def write(self, path, content):
        """Writes text or bytes; a rename puts it in place at once, so that a
        running tessilo never reads half of it."""
        data = content.encode() if isinstance(content, str) else content
        tmp = path.with_name(path.name + '.tmp')
        tmp.write_bytes(data)
        tmp.replace(path)
        return path

    def assertNoCrash(self, text):
        match = CRASH_TEXT.search(text)
        self.assertIsNone(match, 'crash report in the output:\n' + text[-4000:])

    def start_tessilo(self, mapping, cwd, *args, **kwargs):
        return Tessilo(self.addCleanup, '--backend', 'jack', *args, mapping, cwd=cwd, **kwargs)


# Rows of the mapping-file table: (name, file content, expected outcome).
# ('fails', pattern): exit status 1 and, apart from log lines, exactly one
#   line on standard error, which matches the pattern ({path} is the file).
# ('runs', [lines]): the main loop is reached with each of the lines in the
#   log (with --verbose); Control-C then ends it with status 0.
PARSE_ERROR = r'Could not parse config file {path}: error at line \d+, column \d+: .+'
INVALID = 'Invalid command specification: '


def nested(depth, opening, closing, inner='x'):
    return opening * depth + inner + closing * depth


def laughs():
    """Ten anchors, each ten of the one before: 10^10 values written out."""
    text = '- {name: n0, description: &a0 [%s], keys: a}\n' % ', '.join(['lol'] * 10)
    for i in range(1, 10):
        text += '- {name: n%d, description: &a%d [%s], keys: a}\n' % (
            i, i, ', '.join(['*a%d' % (i - 1)] * 10))
    return text + '- {name: *a9, keys: a}\n'


def garbage(size, seed):
    generator = random.Random(seed)
    return bytes(generator.randrange(256) for _ in range(size))


def unknown_status(shown):
    return 'tessilo: ERROR - Unknown status %s. Ignoring command' % shown


def config_line(name):
    return 'tessilo: DEBUG - Config: ' + name


MAPPING_ROWS = [
    # Syntax errors
    ('unclosed flow mapping', '- {name: A, keys: a}\n- {name: B, keys: b\n',
     ('fails', r'Could not parse config file {path}: error at line 3, column 1: .+')),
    ('unclosed flow sequence', '- [A, x, noteon, 1, 60, a\n', ('fails', PARSE_ERROR)),
    ('indentation of a member off by one', '- name: A\n  keys: a\n   status: noteon\n',
     ('fails', PARSE_ERROR)),
    ('tab for indentation', '- name: A\n\tkeys: a\n', ('fails', PARSE_ERROR)),
    ('stray comma on the line after the entries', '- {name: A, keys: a}\n,\n',
     ('fails', r'Could not parse config file {path}: error at line 2, column 1: .+')),
    ('alias of an anchor that is not there', '- {name: *nothing, keys: a}\n',
     ('fails', PARSE_ERROR)),
    ('two documents', '- {keys: a}\n---\n- {keys: b}\n',
     ('fails', r'Could not parse config file {path}: it holds 2 YAML documents; '
               r'a mapping file holds one')),
    ('entries after the document end marker', '- {keys: a}\n...\n- {keys: b}\n',
     ('fails', r'Could not parse config file {path}: error at line 3, column 1: did not find '
               r'expected <document start>')),
    ('a document end marker', '- {name: A, keys: a}\n...\n', ('runs', [config_line('A')])),
    # Documents that are not a sequence of entries
    ('empty file', '', ('runs', [])),
    ('only a comment', '# nothing yet\n', ('runs', [])),
    ('top level is a mapping', 'name: Play\nkeys: space\n',
     ('fails', r'Invalid configuration in {path}: the top level must be a sequence of entries, '
               r'not a mapping')),
    ('top level is text', 'hello\n',
     ('fails', r'Invalid configuration in {path}: .*not text')),
    # Entries of neither form
    ('an integer entry', '- 5\n', ('fails', INVALID + r'.*an integer.*')),
    ('a text entry', '- hello\n', ('fails', INVALID + r'.*text.*')),
    ('an empty entry', '-\n', ('fails', INVALID + r'.*null.*')),
    ('a mapping without keys', '- {name: A, Keys: a}\n', ('fails', INVALID + r'.*keys.*')),
    ('a sequence of three values', '- [A, x, noteon]\n', ('fails', INVALID + r'.*3 values.*')),
    ('a sequence of seven values', '- [A, x, noteon, 1, 60, a, b]\n',
     ('fails', INVALID + r'.*7 values.*')),
    ('an unknown member', '- {name: A, keys: a, comment: x}\n',
     ('fails', INVALID + r"unknown member 'comment'.*")),
    # Wrong types in every field
    ('name as a sequence', '- {name: [a, 1], keys: a}\n',
     ('runs', [config_line("['a', 1]")])),
    ('name as a mapping', '- {name: {x: 1}, keys: a}\n', ('runs', [config_line("{'x': 1}")])),
    ('name as null', '- {name: ~, keys: a}\n', ('runs', [config_line('None')])),
    ('description as a boolean', '- {name: A, description: true, keys: a}\n',
     ('runs', [config_line('A'), 'True'])),
    ('status as null', '- {status: ~, keys: a}\n', ('runs', [unknown_status("'None'")])),
    ('status as a float', '- {status: 144.0, keys: a}\n', ('runs', [unknown_status("'144.0'")])),
    ('status as a boolean', '- {status: true, keys: a}\n', ('runs', [unknown_status("'True'")])),
    ('status as a sequence', '- {status: [noteon], keys: a}\n',
     ('runs', [unknown_status('\'[\'noteon\']\'')])),
    ('status as a mapping', '- {status: {noteon: 1}, keys: a}\n',
     ('runs', [unknown_status("'{'noteon': 1}'")])),
    ('status as an unknown word', '- {status: note on, keys: a}\n',
     ('runs', [unknown_status("'note on'")])),
    ('channel as text', "- {channel: '16', keys: a}\n", ('runs', [config_line('')])),
    ('channel as a float', '- {channel: 16.0, keys: a}\n', ('runs', [config_line('')])),
    ('channel as a sequence', '- {channel: [16], keys: a}\n', ('runs', [config_line('')])),
    ('data as a float', '- {data: 14.0, keys: a}\n',
     ('fails', INVALID + r"Could not parse 'data' field\.")),
    ('data as a sequence', '- {data: [14, 65], keys: a}\n',
     ('fails', INVALID + r"Could not parse 'data' field\.")),
    ('data as a mapping', '- {data: {a: 1}, keys: a}\n',
     ('fails', INVALID + r"Could not parse 'data' field\.")),
    ('data as a boolean', '- {data: true, keys: a}\n',
     ('fails', INVALID + r"Could not parse 'data' field\.")),
    ('data text with a word', "- {data: '14 x', keys: a}\n", ('fails', INVALID + r".*'x'.*")),
    ('data text with a comma', "- {data: '14, 65', keys: a}\n",
     ('fails', INVALID + r".*'14,'.*")),
    ('keys as null', '- {name: A, keys: ~}\n', ('fails', INVALID + r".*'keys'.*")),
    ('keys as a mapping', '- {name: A, keys: {a: b}}\n', ('fails', INVALID + r".*'keys'.*")),
    ('keys holding a sequence', '- {name: A, keys: [a, [b]]}\n',
     ('fails', INVALID + r".*'keys'.*")),
    ('keys as a number', '- {name: A, keys: 5}\n', ('runs', [config_line('A'), '', "['5']"])),
    # Huge integers
    ('status beyond 64 bits', '- {status: 99999999999999999999, keys: a}\n',
     ('fails', INVALID + r'.*99999999999999999999.*')),
    ('status text beyond 64 bits', "- {status: '99999999999999999999', keys: a}\n",
     ('fails', INVALID + r'.*99999999999999999999.*')),
    ('channel beyond 64 bits', '- {channel: -99999999999999999999, keys: a}\n',
     ('fails', INVALID + r'.*99999999999999999999.*')),
    ('data beyond 64 bits', '- {data: 0xFFFFFFFFFFFFFFFFFF, keys: a}\n',
     ('fails', INVALID + r'.*0xFFFFFFFFFFFFFFFFFF.*')),
    ('data text beyond 64 bits', "- {data: '1 99999999999999999999', keys: a}\n",
     ('fails', INVALID + r'.*99999999999999999999.*')),
    ('the ends of 64 bits',
     '- {status: 9223372036854775807, channel: -9223372036854775808,'
     " data: '-9223372036854775808 9223372036854775807', keys: a}\n",
     ('runs', [config_line('')])),
    # Deep nesting and aliases
    ('a name nested 200 deep', '- {name: %s, keys: a}\n' % nested(200, '[', ']'),
     ('runs', [config_line('[' * 200 + "'x'" + ']' * 200)])),
    # Sequences and mappings nested more than 512 deep are refused.
    ('a name nested 1,000 deep', '- {name: %s, keys: a}\n' % nested(1000, '[', ']'),
     ('fails', r'Could not parse config file {path}: error at line 1, column 520: sequences and '
               r'mappings nested more than 512 deep')),
    ('sequences nested 100,000 deep', '- ' + nested(100000, '[', ']') + '\n',
     ('fails', PARSE_ERROR)),
    ('mappings nested 100,000 deep', '- ' + nested(100000, '{a: ', '}') + '\n',
     ('fails', PARSE_ERROR)),
    ('an entry that holds itself', '- &e {name: *e, keys: a}\n',
     ('runs', [config_line("{'name': {...}, 'keys': 'a'}")])),
    ('anchors that stand for 10^10 values', laughs(), ('fails', PARSE_ERROR)),
    # Bytes that are not YAML text
    ('binary garbage', garbage(65536, 1), ('fails', r'.+')),
    ('more binary garbage', garbage(4096, 2), ('fails', r'.+')),
    # YAML allows no control characters but tab and the line breaks in its text.
    ('a NUL byte in a name', b'- {name: "A\x00B", keys: a}\n',
     ('fails', r'Could not parse config file {path}: error at line 1, column 12: control '
               r'characters are not allowed \(U\+0000\)')),
    # The default text encoding of Linux is UTF-8 (on Windows a file that is
    # not UTF-8 is read in the ANSI code page).
    ('a name that is not UTF-8', b'- {name: A\xff\xfe, keys: a}\n',
     ('fails', r'Could not parse config file {path}: error at line 1, column 11: the byte 0xFF '
               r'is not UTF-8; save the mapping file as UTF-8')),
    ('a UTF-16 file with its byte-order mark',
     '\ufeff- {name: \u00e9t\u00e9, keys: a}\n'.encode('utf-16-le'),
     ('runs', [config_line('\u00e9t\u00e9')])),
    ('a UTF-8 byte-order mark', b'\xef\xbb\xbf- {name: A, keys: a}\n',
     ('runs', [config_line('A')])),
]


class BadMappingTest(ReliabilityTestCase):
    """Every kind of bad mapping file ends start-up with one clear line and
    status 1, or loads what can be loaded; never a crash or a hang."""

    def run_row(self, path, expected, work):
        kind, detail = expected
        if kind == 'fails':
            pattern = '^' + detail.replace('{path}', re.escape(str(path))) + '$'
            # Quiet, the message is all that standard error holds; with
            # --verbose it comes after the entries' DEBUG lines.
            for args in ([], ['--verbose']):
                tessilo = self.start_tessilo(path, work, *args)
                status = tessilo.finish(timeout=timeout(30))
                text = tessilo.err.text()
                self.assertNoCrash(text)
                self.assertEqual(status, 1, text[-2000:])
                if not args:
                    self.assertEqual(len(tessilo.err.lines), 1, text[-2000:])
                self.assertRegex(tessilo.err.lines[-1], pattern)
                self.assertEqual(tessilo.out.text(), '')
        else:
            tessilo = self.start_tessilo(path, work, '--verbose')
            tessilo.err.wait_for(MAIN_LOOP, timeout=timeout(30))
            for line in detail:
                if isinstance(line, re.Pattern):
                    self.assertTrue(any(line.fullmatch(l) for l in tessilo.err.lines),
                                    line.pattern)
                else:
                    self.assertIn(line, tessilo.err.lines)
            self.assertEqual(tessilo.finish(signal.SIGINT), 0)
            self.assertNoCrash(tessilo.err.text())
            self.assertEqual(tessilo.out.lines, [''])  # one empty line

    def test_malformed_mapping_files(self):
        work = self.workdir()
        path = work / 'mapping.yaml'
        for name, content, expected in MAPPING_ROWS:
            with self.subTest(name):
                self.write(path, content)
                self.run_row(path, expected, work)

    def test_paths_that_are_no_readable_file(self):
        work = self.workdir()
        directory = work / 'mapping.d'
        directory.mkdir()
        unreadable = self.write(work / 'locked.yaml', '- {keys: a}\n')
        unreadable.chmod(0)
        rows = [
            ('a directory', directory,
             ('fails', r'Could not read config file {path}: it is a directory')),
            ('a missing file', work / 'no' / 'such.yaml',
             ('fails', r'Config file not found: {path}')),
            ('a file that may not be read', unreadable,
             ('fails', r'Could not read config file {path}: Permission denied')),
        ]
        for name, path, expected in rows:
            with self.subTest(name):
                if path == unreadable and os.geteuid() == 0:
                    # root reads a file whatever its mode says.
                    self.skipTest('running as root, which may read any file')
                self.run_row(path, expected, work)

    def test_mapping_of_100000_entries(self):
        work = self.workdir()
        self.write(work / 'keybindings.json', json.dumps(BINDINGS))
        # Never matched: the first number is no MIDI byte. The last entry is
        # the only one that matches, so a message walks the whole list.
        lines = ["- {name: e%d, status: polypressure, channel: 1, data: '%d 0', keys: b}\n"
                 % (i, 128 + i) for i in range(99999)]
        lines.append("- {name: last, status: polypressure, channel: 1, data: '5 5', keys: a}\n")
        path = self.write(work / 'mapping.yaml', ''.join(lines))
        started = time.monotonic()
        tessilo = self.start_tessilo(path, work)
        tessilo.err.wait_for(MAIN_LOOP, timeout=timeout(60))
        loaded = time.monotonic() - started
        send('a0 05 05')
        tessilo.err.wait_for('tessilo: INFO - press: a', timeout=timeout(10))
        self.assertEqual(tessilo.finish(signal.SIGINT), 0)
        self.assertNoCrash(tessilo.err.text())
        print('100,000 entries loaded in %.1f s' % loaded, file=sys.stderr)


# Rows of the key bindings table: (name, file content or None for no file or
# a callable that makes the path into something else, pattern of the
# description line that follows "Error calling external command.").
# Large, and still within the 4 MiB that a bindings file may hold.
THREE_MB = 3 * 1024 * 1024


def filler_bindings():
    """A valid file of 3 MB: the binding of a after a long member."""
    return json.dumps({'filler': 'x' * THREE_MB, 'keybindings': BINDINGS['keybindings']})


def make_directory(path):
    path.mkdir()


BINDINGS_ROWS = [
    ('no file', None, r'cannot open keybindings\.json: No such file or directory'),
    ('a directory', make_directory, r'cannot read keybindings\.json: Is a directory'),
    ('empty', '', r'keybindings\.json is empty.*'),
    ('only white space', ' \n\t\n', r'keybindings\.json is empty.*'),
    ('truncated', '{"keybindings": {"a": "1E", "b": "3', r'keybindings\.json is not one JSON value.*'),
    ('a UTF-8 byte-order mark', b'\xef\xbb\xbf' + json.dumps(BINDINGS).encode(),
     r'.*byte-order mark.*'),
    ('UTF-16 text', json.dumps(BINDINGS).encode('utf-16'), r'.*UTF-16 byte-order mark.*'),
    ('a NUL byte after the object', json.dumps(BINDINGS).encode() + b'\x00',
     r'keybindings\.json holds a NUL byte at offset \d+'),
    ('a NUL byte inside a name', b'{"keybindings": {"a\x00": "1E"}}', r'.*NUL byte.*'),
    ('bytes that are not UTF-8', b'{"keybindings": {"\xff": "1E", "a": "1E"}}',
     r'keybindings\.json is not valid UTF-8 text.*'),
    ('text after the object', json.dumps(BINDINGS) + ' x', r'.*not one JSON value.*'),
    ('two objects', json.dumps(BINDINGS) * 2, r'.*not one JSON value.*'),
    ('a top-level array', json.dumps([BINDINGS]), r".*has no 'keybindings' member.*"),
    ('no keybindings member', json.dumps({'bindings': BINDINGS['keybindings']}),
     r".*has no 'keybindings' member.*"),
    ('keybindings as an array', '{"keybindings": ["a", "1E"]}', r"no binding for key 'a'.*"),
    ('no binding for the key', '{"keybindings": {"A": "1E"}}', r"no binding for key 'a'.*"),
    ('the binding as a number', '{"keybindings": {"a": 30}}', r'.*is a number, not text'),
    ('the binding as null', '{"keybindings": {"a": null}}', r'.*is null, not text'),
    ('the binding not base 16', '{"keybindings": {"a": "1E;"}}', r".*not base-16 text: '1E;'"),
    ('a huge binding', '{"keybindings": {"a": "%s"}}' % ('9' * 100000 + 'z'),
     r'.*not base-16 text.*'),
    ('arrays nested 3 MB deep', '[' * THREE_MB, r'.*not one JSON value.*'),
    ('3 MB of garbage', garbage(THREE_MB, 3), r'.+'),
    ('more than 4 MiB', garbage(5 * 1024 * 1024, 4),
     r'keybindings\.json is larger than 4 MiB, the most that a bindings file may hold'),
]


class BadBindingsTest(ReliabilityTestCase):
    """Every kind of bad keybindings.json, written while tessilo runs, gives
    the ERROR line with a description and leaves tessilo working; a good file
    put back types again."""

    MAPPING = ('- {name: tap a, status: controllerchange, channel: 16, data: 14 65, keys: a}\n')

    def setUp(self):
        self.work = self.workdir()
        self.bindings = self.work / 'keybindings.json'
        self.window = Program(self.addCleanup, [TOOLS.key_window])
        self.window.out.wait_for(re.compile(r'ready 0x[0-9a-f]+'))
        mapping = self.write(self.work / 'mapping.yaml', self.MAPPING)
        self.tessilo = self.start_tessilo(mapping, self.work, '--verbose')
        self.tessilo.err.wait_for(MAIN_LOOP)

    def tearDown(self):
        self.assertEqual(self.tessilo.finish(signal.SIGINT), 0)
        self.assertNoCrash(self.tessilo.err.text())
        self.assertEqual(self.tessilo.out.lines, [''])
        self.assertEqual(self.window.finish(signal.SIGTERM), 0)

    def remove_bindings(self):
        if self.bindings.is_dir():
            self.bindings.rmdir()
        elif self.bindings.exists():
            self.bindings.unlink()

    def put_bindings(self, content):
        self.remove_bindings()
        if callable(content):
            content(self.bindings)
        elif content is not None:
            self.write(self.bindings, content)

    def tap_types_a(self, events_before):
        """Sends the tap and checks that a goes down and up at the window."""
        start = len(self.tessilo.err.lines)
        self.tessilo.play(JACK, 'bf 0e 7f')
        self.tessilo.err.wait_for('tessilo: INFO - release: a', start)
        expected = events_before + 2
        self.window.out.wait_until(
            lambda lines: len(self.key_events()) >= expected, '%d key events' % expected,
            timeout(10))
        self.assertEqual(self.key_events()[-2:], [('press', KEYCODE['a']),
                                                  ('release', KEYCODE['a'])])
        return expected

    def key_events(self):
        events = []
        for line in self.window.out.lines:
            parts = line.split()
            if len(parts) == 3 and parts[0] in ('press', 'release'):
                events.append((parts[0], int(parts[1])))
        return events

    def test_bad_files_written_and_removed_while_running(self):
        self.put_bindings(json.dumps(BINDINGS))
        events = self.tap_types_a(0)
        for name, content, description in BINDINGS_ROWS:
            with self.subTest(name):
                self.put_bindings(content)
                start = len(self.tessilo.err.lines)
                self.tessilo.play(JACK, 'bf 0e 7f')
                at = self.tessilo.err.wait_for(CALL_ERROR, start)
                self.assertEqual(log_lines(self.tessilo.err.lines[start:at]),
                                 ['tessilo: INFO - press: a'])
                self.tessilo.err.wait_until(lambda lines: len(self.tessilo.err.lines) > at + 1,
                                            'the description line', timeout(10))
                line = self.tessilo.err.lines[at + 1]
                self.assertIsNone(LOG_LINE.match(line), 'a description must follow: ' + line)
                self.assertRegex(line, '^' + description + '$')
                self.assertIsNone(self.tessilo.proc.poll(), 'tessilo ended')
        # Nothing was typed by the failing steps; a good file types again.
        self.assertEqual(len(self.key_events()), events)
        self.put_bindings(json.dumps(BINDINGS))
        events = self.tap_types_a(events)
        # A valid file of 3 MB is read at each of the two key steps.
        self.put_bindings(filler_bindings())
        self.tap_types_a(events)
        self.assertNoCrash(self.tessilo.err.text())


# The soak: commands of each kind that the handler treats apart.
SOAK_MAPPING = """\
- {name: note, status: noteon, channel: 1, data: 60, keys: a}
- {name: pair, status: noteon, channel: 1, data: '62 100', keys: b}
- {name: tap, status: controllerchange, channel: 16, data: 14 65, keys: c}
"""
# One round of 400 messages. Note 60 presses and releases a (60 messages,
# 60 key events), note 62 at velocity 100 presses and releases b (40 and 40),
# control change 14 taps c (1 message, 2 key events, 10 ms pause), and 299
# messages match nothing. One tap per round keeps the 10 ms pauses to 2.5 s
# of 100,000 messages, so that the handling keeps up with JACK.
UNMATCHED = ['90 3e 63', '91 3c 64', 'c3 05', 'e0 00 40', 'bf 0e 10', 'a0 3c 10', 'd0 05',
             'f2 01 02', '80 3d 40', 'bf 0f 7f', '9f 3c 64', 'b0 0e 7f', '8f 3c 00']


def soak_round():
    messages = []
    unmatched = iter(UNMATCHED * 100)
    for i in range(30):
        messages += ['90 3c 64', next(unmatched), '80 3c 40', next(unmatched)]
    for i in range(20):
        messages += ['90 3e 64', next(unmatched), '80 3e 64', next(unmatched)]
    messages.append('bf 0e 7f')
    while len(messages) < 400:
        messages.append(next(unmatched))
    return messages


KEY_EVENTS_PER_ROUND = {('press', 'a'): 30, ('release', 'a'): 30, ('press', 'b'): 20,
                        ('release', 'b'): 20, ('press', 'c'): 1, ('release', 'c'): 1}


def key_event_counters(keys):
    """Counters of key_window's press and release lines of each of `keys`."""
    counters = {}
    for kind in ('press', 'release'):
        for key in keys:
            prefix = '%s %d ' % (kind, KEYCODE[key])
            counters[(kind, key)] = (lambda p: lambda line: line.startswith(p))(prefix)
    return counters


class FloodTestCase(ReliabilityTestCase):
    def start_flood_rig(self):
        """key_window and tessilo on the soak mapping, its main loop reached."""
        self.start_key_window(SOAK_MAPPING, ('a', 'b', 'c'))
        self.tessilo = self.start_flood_tessilo()
        self.tessilo.err.wait_for(MAIN_LOOP)

    def start_key_window(self, mapping, keys):
        """A work folder with the key bindings and `mapping`, and key_window,
        focused, counting the key events of `keys`."""
        self.work = self.workdir()
        self.write(self.work / 'keybindings.json', json.dumps(BINDINGS))
        self.mapping = self.write(self.work / 'mapping.yaml', mapping)
        counters = key_event_counters(keys)
        counters['ready'] = lambda line: line.startswith('ready ')
        self.window = Program(self.addCleanup, [TOOLS.key_window], out_count=counters,
                              keep_out=False)
        self.window.out.wait_until(lambda lines: self.window.out.counts['ready'] == 1,
                                   'key_window ready', timeout(10))

    def start_flood_tessilo(self):
        """tessilo on the rig's mapping, counting its messages and ERROR lines."""
        return self.start_tessilo(self.mapping, self.work, '--verbose', err_count={
            'messages': lambda line: line.startswith(DEBUG_MESSAGE),
            'errors': lambda line: line.startswith('tessilo: ERROR - '),
        })

    def error_lines(self):
        return [l for l in self.tessilo.err.lines if l.startswith('tessilo: ERROR')][:5]

    def key_events(self):
        return {event: n for event, n in self.window.out.counts.items() if event != 'ready'}

    def flood(self, rounds, per_cycle=None, messages=None):
        """midi_flood sending `messages` (a soak round by default) `rounds` times
        into tessilo's port, once it is there."""
        args = [MIDI_FLOOD, '--repeat', rounds]
        if per_cycle:
            args += ['--per-cycle', per_cycle]
        flood = Program(self.addCleanup, args, stdin=subprocess.PIPE)
        flood.proc.stdin.write(('\n'.join(messages or soak_round()) + '\n').encode())
        flood.proc.stdin.close()
        return flood


# JACK takes a few thousand messages per 128-frame cycle, a million a second,
# far more than any MIDI device sends and than key injection keeps up with.
# The soak sends 32 per cycle, 12,000 a second (four times a MIDI cable at
# full speed, and more than USB MIDI controllers send); under a sanitizer,
# which slows the handling several times, 4 per cycle.
def soak_per_cycle():
    return 4 if SANITIZED else 32


class SoakTest(FloodTestCase):
    """100,000 messages in a flood: every one handled, every key event at the
    X client, memory flat, and Control-C still clean; and a flood faster than
    the handling, which drops what the input queue cannot hold and says so."""

    def test_flood_of_messages(self):
        # JACK loses the MIDI events of a cycle that a client does not finish
        # in time (an xrun), which a loaded machine or a sanitized build can
        # cause; a run that came up short while JACK reported xruns is tried
        # once more.
        # A second run that comes up short again beside xruns passes only when
        # the cycles that JACK skipped can hold every message missing: each
        # xrun costs at most one cycle, of at most soak_per_cycle() messages.
        for attempt in (1, 2):
            outcome = self.soak()
            if outcome is None:
                return
            xruns, message, missing = outcome
            if not xruns:
                break
            print('attempt %d: %s; JACK reported %d xruns' % (attempt, message, xruns),
                  file=sys.stderr)
            if attempt == 1 and not SANITIZED:
                harness.record_resend('%s beside %s' % (
                    harness.counted(missing, 'message'), harness.counted(xruns, 'xrun')),
                    'the whole soak')
            if SANITIZED:
                # A sanitized build is here for memory and thread errors, and
                # the clean exit has been checked; the count is the optimised
                # build's to check.
                return
            if attempt == 2 and 0 < missing <= xruns * soak_per_cycle():
                print('the %d missing messages fit in the cycles of the %d xruns' %
                      (missing, xruns), file=sys.stderr)
                return
        self.fail(message)

    def soak(self):
        """One soak run; None when it passed, else (xruns, what was short, how many
        messages were not handled)."""
        self.start_flood_rig()
        rounds = max(1, SOAK_MESSAGES // 400)
        total = rounds * 400
        counts = self.tessilo.err.counts
        base_rss = rss_kb(self.tessilo.proc.pid)
        flood = self.flood(rounds, soak_per_cycle())
        samples = []  # (messages handled, VmRSS in KiB)
        quiet_since = None
        while counts['messages'] < total:
            self.assertEqual(counts['errors'], 0, self.error_lines())
            self.assertIsNone(self.tessilo.proc.poll(),
                              'tessilo ended: ' + self.tessilo.err.text()[-2000:])
            sample = (counts['messages'], rss_kb(self.tessilo.proc.pid))
            # Done sending and nothing handled for a while: something is lost.
            if flood.proc.poll() is not None and samples and sample[0] == samples[-1][0]:
                quiet_since = quiet_since or time.monotonic()
                if time.monotonic() - quiet_since > timeout(5):
                    break
            else:
                quiet_since = None
            samples.append(sample)
            time.sleep(0.1)
        self.assertEqual(flood.finish(timeout=timeout(60)), 0, flood.err.text())
        sent = flood.out.lines[0]
        xruns = int(re.search(r'(\d+) xruns', sent)[1])
        if counts['messages'] != total:
            self.assert_clean_exit()
            return (xruns, '%s; handled %d of %d messages' % (sent, counts['messages'], total),
                    total - counts['messages'])
        expected = {event: n * rounds for event, n in KEY_EVENTS_PER_ROUND.items()}
        try:
            self.window.out.wait_until(lambda lines: self.key_events() == expected, 'key events',
                                       timeout(30))
        except AssertionError:
            if xruns:
                self.assert_clean_exit()
                # Every message was handled: no loss for the xruns to explain.
                return (xruns, '%s; key events %s, not %s' % (sent, self.key_events(), expected),
                        0)
            self.assertEqual(self.key_events(), expected, sent)
        time.sleep(0.5)  # nothing more may come
        self.assertEqual(counts['messages'], total)
        self.assertEqual(self.key_events(), expected)
        self.assertEqual(counts['errors'], 0, self.error_lines())
        samples.append((counts['messages'], rss_kb(self.tessilo.proc.pid)))

        early = next(rss for handled, rss in samples if handled >= min(10000, total // 10))
        last = samples[-1][1]
        report = ('%s; %d messages handled, %d key events; VmRSS %d KiB at start, %d KiB after '
                  '10,000 messages, %d KiB at the end'
                  % (sent, total, sum(expected.values()), base_rss, early, last))
        print(report, file=sys.stderr)
        if not SANITIZED:
            # The input queue's pages (1 MiB) are touched as its ring fills for
            # the first time; beyond that nothing may grow.
            self.assertLess(last - early, 2048, report)

        self.assert_clean_exit()
        return None

    def assert_clean_exit(self):
        self.assertEqual(self.tessilo.finish(signal.SIGINT), 0)
        self.assertEqual(self.tessilo.out.lines, [''])
        self.assertNoCrash(self.tessilo.err.text())
        self.window.kill()

    def test_flood_faster_than_the_handling(self):
        self.start_flood_rig()
        rounds = max(1, SOAK_MESSAGES // 400)
        total = rounds * 400
        counts = self.tessilo.err.counts
        # 512 a cycle, 190,000 a second: more than the handling takes, while
        # JACK's process callback, which queues them, still ends in time (a
        # client that overruns its cycle is dropped from the graph).
        per_cycle = 64 if SANITIZED else 512
        flood = self.flood(rounds, per_cycle)
        self.assertEqual(flood.finish(timeout=timeout(60)), 0, flood.err.text())
        dropped_line = re.compile(r'tessilo: ERROR - MIDI input queue full: (\d+) messages dropped')

        def dropped():
            return sum(int(m[1]) for m in map(dropped_line.fullmatch, self.tessilo.err.lines) if m)
        sent = flood.out.lines[0]
        xruns = int(re.search(r'(\d+) xruns', sent)[1])
        try:
            self.tessilo.err.wait_until(lambda lines: counts['messages'] + dropped() == total,
                                        'every message handled or counted as dropped (%s)'
                                        % sent, timeout(30 if xruns else 60))
        except AssertionError:
            # JACK drops the events of a cycle that a client misses: at most
            # one cycle's worth per xrun may be missing, and none may be extra.
            accounted = counts['messages'] + dropped()
            if not xruns or not total - xruns * per_cycle <= accounted <= total:
                raise
        print('%s; %d handled, %d dropped' % (flood.out.lines[0], counts['messages'], dropped()),
              file=sys.stderr)
        self.assertEqual(counts['errors'], len([l for l in self.tessilo.err.lines
                                                if dropped_line.fullmatch(l)]))
        # The handler is still there for the next message. JACK drops the
        # events of a cycle that a client misses (a sanitized tessilo can
        # miss one), and then it reports an xrun to every client: only a
        # probe lost in a cycle with xruns is sent again.
        start = len(self.tessilo.err.lines)
        for attempt in (1, 2, 3):
            probe = Program(self.addCleanup, [MIDI_FLOOD, '--client', 'probe%d' % attempt],
                            stdin=subprocess.PIPE)
            probe.proc.stdin.write(b'bf 0e 7f\n')
            probe.proc.stdin.close()
            self.assertEqual(probe.finish(timeout=timeout(30)), 0, probe.err.text())
            try:
                self.tessilo.err.wait_for('tessilo: INFO - release: c', start, timeout=timeout(5))
                break
            except AssertionError:
                probe_xruns = int(re.search(r'(\d+) xruns', probe.out.lines[0])[1])
                if attempt == 3 or probe_xruns == 0:
                    raise
                harness.record_resend('1 message beside %s' % harness.counted(probe_xruns, 'xrun'),
                                      'the probe bf 0e 7f')
        self.assertEqual(self.tessilo.finish(signal.SIGINT), 0)
        self.assertEqual(self.tessilo.out.lines, [''])
        self.assertNoCrash(self.tessilo.err.text())


# The start/stop cycles: a note that holds a key, one that holds a chord with
# a modifier, a pitch bend whose key only the end releases, and a tap.
CYCLE_MAPPING = """\
- {name: Hold, status: noteon, channel: 1, data: 60, keys: a}
- {name: Chord, status: noteon, channel: 1, data: 62, keys: shift b}
- {name: Bend, status: pitchbend, channel: 1, data: 0 127, keys: d}
- {name: Tap, status: controllerchange, channel: 16, data: 14 65, keys: c}
"""
CYCLE_KEYS = ('a', 'b', 'c', 'd', 'shift')
# (weight, message): note ons and offs of both notes (a note on at velocity 0
# is a note off), the bend, a few taps (each pauses the handling 10 ms) and
# messages that match nothing. A note on of a note that is down presses its
# keys again; with autorepeat off the X server drops the key-down of a key
# that is down, so a key's presses and releases at the window are as many
# exactly when it is up.
CYCLE_MESSAGES = [(6, '90 3c 64'), (3, '80 3c 40'), (2, '90 3c 00'), (5, '90 3e 64'),
                  (4, '80 3e 40'), (2, 'e0 00 7f'), (1, 'bf 0e 7f'), (2, 'e0 00 40'),
                  (2, 'bf 0e 10'), (2, 'c3 05'), (2, 'a0 3c 10'), (2, '91 3c 64')]
CYCLE_LENGTH = 300  # messages sent in a cycle: about 0.8 s of them at one per JACK cycle
CYCLE_PER_JACK_CYCLE = (1, 2, 4)
CYCLE_LATEST_INTERRUPT = 0.3  # seconds after the first message is handled
# What midi_flood says when the JACK server does not take it in.
FLOOD_REFUSED = re.compile(r'cannot (connect to the JACK server|register an output port|'
                           r'activate the JACK client)')


def cycle_messages(generator):
    """A note on of Hold and the bend, then messages drawn from CYCLE_MESSAGES:
    keys are down from the first messages on."""
    weights, messages = zip(*CYCLE_MESSAGES)
    return ['90 3c 64', 'e0 00 7f'] + generator.choices(messages, weights,
                                                         k=CYCLE_LENGTH - 2)


class ClosingTest(FloodTestCase):
    """Control-C while messages keep arriving: the port closes under the
    flood, the queued messages are handled, the exit is clean, and every key
    that went down comes up again."""

    def test_interrupt_while_messages_arrive(self):
        for handled in (1, 2000, 8000):
            with self.subTest(after=handled):
                self.start_flood_rig()
                flood = self.flood(100, soak_per_cycle())
                self.tessilo.err.wait_until(
                    lambda lines: self.tessilo.err.counts['messages'] >= handled,
                    '%d messages handled' % handled, timeout(30))
                self.assertEqual(self.tessilo.finish(signal.SIGINT, timeout=timeout(30)), 0,
                                 self.tessilo.err.text()[-2000:])
                self.assertEqual(self.tessilo.out.lines, [''])
                self.assertNoCrash(self.tessilo.err.text())
                self.assertEqual(self.tessilo.err.counts['errors'], 0)
                flood.kill()
                self.window.finish(signal.SIGTERM)

    def test_start_stop_cycles_with_messages_in_flight(self):
        """Start, messages in flight, Control-C at a moment drawn at random,
        over and over beside one key_window: every end has status 0, no crash
        or sanitizer report, and leaves no key down. The draws come from a
        seed that a failure prints; TESSILO_CYCLES_SEED replays it."""
        cycles = 50 if SANITIZED else 200
        seed = int(os.environ.get('TESSILO_CYCLES_SEED') or random.randrange(2 ** 32))
        generator = random.Random(seed)
        self.start_key_window(CYCLE_MAPPING, CYCLE_KEYS)
        held = 0  # cycles with a key down at the window as Control-C came
        started = time.monotonic()
        try:
            for cycle in range(1, cycles + 1):
                held += self.start_stop_cycle(cycle, generator)
        except Exception:
            print('\nstart/stop cycles: seed %d (TESSILO_CYCLES_SEED=%d replays the draws)'
                  % (seed, seed), file=sys.stderr)
            raise
        print('%d start/stop cycles in %.1f s, %d with keys down at Control-C; seed %d'
              % (cycles, time.monotonic() - started, held, seed), file=sys.stderr)
        time.sleep(0.5)  # nothing more may come
        self.assertEqual(self.keys_down(), {})
        # Most ends come while a note or the bend holds a key.
        self.assertGreater(held, cycles // 2)
        self.assertEqual(self.window.finish(signal.SIGTERM), 0)

    def keys_down(self):
        """The keys whose presses at the window outnumber their releases, with
        the difference."""
        counts = self.window.out.counts
        return {key: counts[('press', key)] - counts[('release', key)] for key in CYCLE_KEYS
                if counts[('press', key)] != counts[('release', key)]}

    def start_stop_cycle(self, cycle, generator):
        """Starts tessilo, sends it messages and ends it with Control-C, then
        waits until every key is up at the window; returns whether a key was
        down as Control-C came."""
        messages = cycle_messages(generator)
        per_cycle = generator.choice(CYCLE_PER_JACK_CYCLE)
        delay = generator.uniform(0, CYCLE_LATEST_INTERRUPT)
        tessilo = self.start_flood_tessilo()
        floods = [self.flood(1, per_cycle, messages)]
        down = None
        try:
            self.wait_for_first_message(cycle, tessilo, floods, per_cycle, messages)
            time.sleep(delay)
            down = self.keys_down()
            status = tessilo.finish(signal.SIGINT, timeout=timeout(10))
            text = tessilo.err.text()
            self.assertNoCrash(text)
            self.assertEqual(status, 0, 'exit status')
            self.assertEqual(tessilo.out.lines, [''])
            self.assertEqual(tessilo.err.counts['errors'], 0, 'ERROR lines')
            self.window.out.wait_until(lambda lines: not self.keys_down(),
                                       'every key up at the window', timeout(10))
        except AssertionError as failure:
            raise AssertionError('%s\n%s' % (failure, self.cycle_story(
                cycle, tessilo, floods, per_cycle, delay, down))) from None
        finally:
            for flood in floods:
                flood.kill()
            tessilo.kill()  # closes its pipes
        return bool(down)

    def wait_for_first_message(self, cycle, tessilo, floods, per_cycle, messages):
        """Waits until tessilo has handled a message. A midi_flood that the
        JACK server did not take in (on a loaded machine its activation can
        time out) is started again, twice at most."""
        counts = tessilo.err.counts
        for attempt in (1, 2, 3):
            flood = floods[-1]
            tessilo.err.wait_until(lambda lines: counts['messages'] > 0 or
                                   flood.proc.poll() is not None,
                                   'the first message handled', timeout(15))
            if counts['messages'] > 0:
                return
            flood.finish(timeout=timeout(5))  # it has ended: its output read
            refused = FLOOD_REFUSED.search(flood.err.text())
            if not refused or attempt == 3:
                break
            print('\ncycle %d: midi_flood: %s; started again' % (cycle, refused[0]),
                  file=sys.stderr)
            floods.append(self.flood(1, per_cycle, messages))
        # Sent and gone, or failed: what it sent may still be on its way.
        tessilo.err.wait_until(lambda lines: counts['messages'] > 0,
                               'the first message handled after midi_flood ended with status %d'
                               % flood.proc.returncode, timeout(5))

    def cycle_story(self, cycle, tessilo, floods, per_cycle, delay, down):
        """What explains a failed cycle: how it was drawn, the keys down at the
        window, tessilo's and midi_flood's standard error and the JACK
        server's ports."""
        status = tessilo.proc.poll()
        told = 'still ran; ended with SIGKILL' if status is None else 'ended with status %d' % status
        ports = jack_ports()
        for program, sig in ((tessilo, signal.SIGKILL), *((f, signal.SIGTERM) for f in floods)):
            try:
                program.finish(sig, timeout=5)  # and all of its output read
            except AssertionError:
                pass
        return '\n'.join([
            'cycle %d: %d messages at most %d per JACK cycle, Control-C drawn for %.3f s after '
            'the first was handled' % (cycle, CYCLE_LENGTH, per_cycle, delay),
            'keys down at the window as Control-C came: %s; now: %s' % (down, self.keys_down()),
            'tessilo %s; the end of its stderr:' % told,
            *tessilo.err.lines[-120:],
            *('midi_flood (status %s): %s' % (f.proc.returncode,
                                              (f.out.text() + f.err.text()).strip() or '(nothing)')
              for f in floods),
            ports])


def window_key_events(window):
    """The (press|release, keycode) lines that key_window printed."""
    events = []
    for line in window.out.lines:
        parts = line.split()
        if len(parts) == 3 and parts[0] in ('press', 'release'):
            events.append((parts[0], int(parts[1])))
    return events


def keys_down(events):
    """The keycodes that the events leave down."""
    down = {}
    for kind, code in events:
        down[code] = down.get(code, 0) + (1 if kind == 'press' else -1)
    return sorted(code for code, count in down.items() if count > 0)


def fifo(path):
    os.mkfifo(path)


def link_to_zero(path):
    path.symlink_to('/dev/zero')


def sparse(size):
    """Makes the path a file of `size` zero bytes that take no disk."""
    def make(path):
        with open(path, 'wb') as out:
            out.truncate(size)
    return make


def put_in_place(path, make):
    """Makes something beside `path` and renames it over `path` at once."""
    tmp = path.with_name(path.name + '.new')
    make(tmp)
    tmp.replace(path)


NOT_REGULAR = 'Could not read config file {path}: not a regular file: {path}'
# What the end of a run may take, whatever it was doing.
END_WITHIN = 2


class HostileFilesTest(ReliabilityTestCase):
    """Paths that name no regular file, files that never end and closed
    standard streams: refused or survived at once, and an end signal ends
    the run within 2 s with every key up at the window."""

    MAPPING = ('- {name: hold a, status: noteon, channel: 1, data: 60, keys: a}\n'
               '- {name: hold b, status: noteon, channel: 1, data: 62, keys: b}\n')

    def setUp(self):
        self.work = self.workdir()
        self.mapping = self.write(self.work / 'mapping.yaml', self.MAPPING)
        self.bindings = self.write(self.work / 'keybindings.json', json.dumps(BINDINGS))

    def start_window(self):
        window = Program(self.addCleanup, [TOOLS.key_window])
        window.out.wait_for(re.compile(r'ready 0x[0-9a-f]+'))
        return window

    def hold_a(self, tessilo, window):
        tessilo.play(JACK, '90 3c 64')
        window.out.wait_until(lambda lines: ('press', KEYCODE['a']) in window_key_events(window),
                              'a down at the window', timeout(10))

    def end_with_keys_up(self, tessilo, window, sig=signal.SIGTERM):
        started = time.monotonic()
        status = tessilo.finish(sig, timeout=timeout(END_WITHIN))
        took = time.monotonic() - started
        self.assertEqual(status, 0, tessilo.err.text()[-2000:])
        self.assertLess(took, timeout(END_WITHIN))
        window.out.wait_until(lambda lines: not keys_down(window_key_events(window)),
                              'every key up at the window', timeout(5))
        self.assertNoCrash(tessilo.err.text())

    def test_no_regular_mapping_file_at_start_or_for_check(self):
        rows = [
            ('a FIFO', fifo, NOT_REGULAR),
            ('a link to /dev/zero', link_to_zero, NOT_REGULAR),
            ('65 MiB', sparse(65 << 20),
             'Could not read config file {path}: it is larger than 64 MiB, the most that a '
             'mapping file may hold'),
        ]
        path = self.work / 'hostile.yaml'
        for name, make, message in rows:
            for args in ([], ['--check']):
                with self.subTest(name, args=args):
                    if os.path.lexists(path):
                        path.unlink()
                    make(path)
                    tessilo = self.start_tessilo(path, self.work, *args)
                    status = tessilo.finish(timeout=timeout(5))
                    self.assertEqual(status, 1, tessilo.err.text()[-2000:])
                    self.assertEqual(tessilo.err.lines,
                                     [message.replace('{path}', str(path))])

    def peak_memory_mb(self, path, *args):
        """Runs tessilo on the mapping `path` to its end; its status, standard
        error and largest resident memory in MB."""
        proc = subprocess.Popen([TOOLS.tessilo, '--backend', 'jack', *args, str(path)],
                                cwd=self.work, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        err = proc.stderr.read().decode()
        proc.stderr.close()
        return proc.returncode, err, usage.ru_maxrss / 1024

    def test_a_thousand_aliases_of_a_large_text_are_refused_in_little_memory(self):
        # 1 MB of text that 1,000 entries name: 1 GB written out.
        path = self.write(self.work / 'aliases.yaml',
                          "- {name: &big '%s', keys: a}\n" % ('x' * 1000000)
                          + '- {name: *big, keys: a}\n' * 1000)
        # A run's JACK client alone takes tens of MB: what loading adds counts.
        small = self.write(self.work / 'small.yaml', '- {name: [, keys: a}\n')
        for args in ([], ['--check']):
            with self.subTest(args=args):
                status, err, peak = self.peak_memory_mb(path, *args)
                self.assertEqual(status, 1, err)
                self.assertRegex(err.strip(), r'^Could not parse config file .*: error at line '
                                 r'\d+, column \d+: the aliases expand the document past 10 '
                                 r'times its size; .*$')
                base = self.peak_memory_mb(small, *args)[2] if not args else 0
                if not SANITIZED:
                    self.assertLess(peak - base, 100)
                print('1,000 aliases refused at %d MB (%d MB above a small file)%s' % (
                    peak, peak - base, ' with --check' if args else ''), file=sys.stderr)

    def test_mapping_swapped_for_a_fifo_under_reload_with_a_key_held(self):
        window = self.start_window()
        tessilo = self.start_tessilo(self.mapping, self.work, '--reload', '--verbose')
        tessilo.wait_ready()
        self.hold_a(tessilo, window)
        start = len(tessilo.err.lines)
        put_in_place(self.mapping, fifo)
        at = tessilo.err.wait_for(
            'tessilo: ERROR - Mapping file not reloaded; keeping the previous mapping.', start,
            timeout=timeout(10))
        tessilo.err.wait_until(lambda lines: len(lines) > at + 1, 'the reason', timeout(5))
        self.assertEqual(tessilo.err.lines[at + 1],
                         NOT_REGULAR.replace('{path}', str(self.mapping)))
        self.end_with_keys_up(tessilo, window, signal.SIGINT)

    def test_bindings_that_are_no_regular_file_with_a_key_held(self):
        rows = [
            ('a FIFO', fifo,
             'cannot read keybindings.json: not a regular file: keybindings.json'),
            ('a link to /dev/zero', link_to_zero,
             'cannot read keybindings.json: not a regular file: keybindings.json'),
            ('5 MiB', sparse(5 << 20),
             'keybindings.json is larger than 4 MiB, the most that a bindings file may hold'),
        ]
        for name, make, description in rows:
            with self.subTest(name):
                put_in_place(self.bindings, lambda path: path.write_text(json.dumps(BINDINGS)))
                window = self.start_window()
                tessilo = self.start_tessilo(self.mapping, self.work, '--verbose')
                tessilo.wait_ready()
                self.hold_a(tessilo, window)
                put_in_place(self.bindings, make)
                start = len(tessilo.err.lines)
                tessilo.play(JACK, '90 3e 64')
                at = tessilo.err.wait_for(CALL_ERROR, start, timeout=timeout(5))
                tessilo.err.wait_until(lambda lines: len(lines) > at + 1, 'the description',
                                       timeout(5))
                self.assertEqual(tessilo.err.lines[at + 1], description)
                # One signal, as a service manager sends it.
                self.end_with_keys_up(tessilo, window)
                self.assertEqual(window.finish(signal.SIGTERM), 0)

    def note_reaches(self, window):
        """Plays the note of a into tessilo's virtual port and waits for a at
        the window. Without its log no debug line tells that the message came:
        it is sent once more only when midi_send counted an xrun near its
        delivery (JACK drops the events of a cycle that a client misses)."""
        def down(lines):
            return ('press', KEYCODE['a']) in window_key_events(window)
        delivery = send('90 3c 64')
        deadline = time.monotonic() + timeout(5)
        while not down(None) and time.monotonic() < deadline:
            time.sleep(0.05)
        if not down(None) and delivery.xruns:
            print('\nsent again after %d xruns near the delivery: 90 3c 64' % delivery.xruns,
                  file=sys.stderr)
            delivery = send('90 3c 64')
        window.out.wait_until(down, 'a down at the window after %s' % delivery, timeout(10))

    def test_an_end_signal_is_taken_while_a_large_mapping_loads(self):
        # 60 MB of entries: seconds of loading, which the signal cuts short.
        entry = "- {name: e%07d, status: polypressure, channel: 1, data: '200 0', keys: b}\n"
        path = self.write(self.work / 'large.yaml',
                          ''.join(entry % i for i in range(760000)))
        tessilo = self.start_tessilo(path, self.work)
        harness.wait_until(lambda: VIRTUAL_PORT_LISTED.search(jack_ports()),
                           'the virtual port', timeout(10))
        started = time.monotonic()
        status = tessilo.finish(signal.SIGTERM, timeout=timeout(END_WITHIN))
        took = time.monotonic() - started
        self.assertEqual(status, 0, tessilo.err.text()[-2000:])
        self.assertEqual(tessilo.err.lines, [])
        self.assertLess(took, timeout(END_WITHIN))
        print('ended %.2f s after the signal, while 60 MB loaded' % took, file=sys.stderr)

    def test_memory_goes_back_after_a_large_mapping_is_replaced(self):
        tessilo = self.start_tessilo(self.mapping, self.work, '--reload')
        tessilo.wait_ready()
        before = rss_kb(tessilo.proc.pid)
        entry = "- {name: e%07d, status: polypressure, channel: 1, data: '200 0', keys: b}\n"
        for content, commands in ((''.join(entry % i for i in range(250000)), 250000),
                                  (self.MAPPING, 2)):
            start = len(tessilo.err.lines)
            self.write(self.mapping, content)
            tessilo.err.wait_for('tessilo: INFO - Mapping file reloaded: %d commands' % commands,
                                 start, timeout=timeout(60))
        kept = (rss_kb(tessilo.proc.pid) - before) // 1024
        print('%d MB kept after a 22 MB mapping and back to 2 entries' % kept, file=sys.stderr)
        if not SANITIZED:
            self.assertLess(kept, 10)
        self.assertEqual(tessilo.finish(signal.SIGINT), 0)

    def test_closed_standard_streams(self):
        for stream in ('0<&-', '1>&-', '2>&-'):
            with self.subTest(stream):
                window = self.start_window()
                closing = ['sh', '-c', 'exec "$@" %s' % stream, 'sh']
                tessilo = self.start_tessilo(self.mapping, self.work, prefix=closing)
                harness.wait_until(lambda: VIRTUAL_PORT_LISTED.search(jack_ports()),
                                   'the virtual port', timeout(10))
                self.note_reaches(window)
                self.end_with_keys_up(tessilo, window, signal.SIGINT)
                if stream != '2>&-':
                    self.assertEqual(log_lines(tessilo.err.lines)[:1], [MAIN_LOOP])
                self.assertEqual(window.finish(signal.SIGTERM), 0)

    def test_port_names_from_outside_forge_no_line(self):
        forged = JACK.offer(self.addCleanup, 'pad\ntessilo: INFO - FAKE\x1b[2J')
        listing = subprocess.run([TOOLS.tessilo, '--backend', 'jack', '--list'],
                                 stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                 timeout=timeout(10))
        self.assertEqual(listing.returncode, 0, listing.stderr)
        self.assertIn('pad\\ntessilo: INFO - FAKE\\x1b[2J:out', listing.stdout)
        for line in listing.stdout.splitlines():
            self.assertRegex(line, r'^\d+: ')
        self.assertNotIn('\x1b', listing.stdout)
        forged.remove()

    def test_closed_standard_input_at_the_port_question(self):
        first = JACK.offer(self.addCleanup, 'pad one')
        second = JACK.offer(self.addCleanup, 'pad two')
        closing = ['sh', '-c', 'exec "$@" 0<&-', 'sh']
        tessilo = self.start_tessilo(self.mapping, self.work, '--port', 'pad', prefix=closing)
        # The end of input cancels the question: a quiet end.
        self.assertEqual(tessilo.finish(timeout=timeout(5)), 0, tessilo.err.text())
        first.remove()
        second.remove()


VIRTUAL_PORT_LISTED = re.compile(r'(^|, )tessilo:MIDI input(,|$)')


def jack_ports():
    """The JACK server's ports as jack_lsp lists them, or that it does not answer."""
    try:
        listed = subprocess.run(['jack_lsp'], capture_output=True, text=True, timeout=5)
    except subprocess.TimeoutExpired:
        return 'jack_lsp: no answer from the JACK server within 5 s'
    return 'jack_lsp (status %d): %s' % (
        listed.returncode, ', '.join(listed.stdout.splitlines()) or listed.stderr.strip())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--tessilo', type=pathlib.Path, required=True)
    parser.add_argument('--midi-send', type=pathlib.Path, required=True)
    parser.add_argument('--key-window', type=pathlib.Path, required=True)
    parser.add_argument('--midi-flood', type=pathlib.Path, required=True)
    parser.add_argument('--sanitized', action='store_true',
                        help='longer time limits; memory growth is not judged')
    parser.add_argument('--soak-messages', type=int, default=100000)
    args, rest = parser.parse_known_args()
    for var in ('JACK_DEFAULT_SERVER', 'DISPLAY'):
        if not os.environ.get(var):
            sys.exit('%s is not set: run under scripts/with-test-servers' % var)
    global MIDI_FLOOD, SANITIZED, SOAK_MESSAGES
    TOOLS.tessilo = str(args.tessilo.resolve())
    TOOLS.midi_send = str(args.midi_send.resolve())
    TOOLS.key_window = str(args.key_window.resolve())
    MIDI_FLOOD = str(args.midi_flood.resolve())
    SANITIZED = args.sanitized
    if SANITIZED:
        harness.slow_down(4)
    SOAK_MESSAGES = args.soak_messages
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == '__main__':
    main()
