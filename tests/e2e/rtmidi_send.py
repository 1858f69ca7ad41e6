#!/usr/bin/env python3
"""Sends MIDI messages through RtMidi's JACK output (python-rtmidi), as a
program of a user would: the messages of the command line ("90 3c 64"), one
after the other, to the port named by --to.

RtMidi's JACK output only puts a message into a ring buffer, which its JACK
process callback empties in a later cycle; a new connection takes effect a
cycle or so after it is made. So the sender waits --settle ms after it
connects, and --linger ms after its last message before it closes its port:
a port closed sooner loses what its ring buffer still holds. Its process
can crash when the port goes while a cycle runs, so it is a process of its
own (python-rtmidi 1.4)."""

import argparse
import time

import rtmidi


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--to', default='tessilo:MIDI input')
    parser.add_argument('--settle', type=float, default=100, help='ms after connecting')
    parser.add_argument('--linger', type=float, default=100, help='ms before closing')
    parser.add_argument('messages', nargs='*')
    args = parser.parse_args()
    out = rtmidi.MidiOut(rtmidi.API_UNIX_JACK, name='rtmidi_send')
    out.open_port(out.get_ports().index(args.to))
    time.sleep(args.settle / 1000)
    for message in args.messages:
        out.send_message([int(byte, 16) for byte in message.split()])
    time.sleep(args.linger / 1000)
    out.close_port()


if __name__ == '__main__':
    main()
