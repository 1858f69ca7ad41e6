#!/usr/bin/python3
"""The peer of the latency run: the receiver that Linux users commonly script
themselves. mido reads a JACK MIDI input through python-rtmidi, and every
note runs xdotool, which sends the key through XTEST.

Usage: peer_receiver.py [--client NAME] [--key KEY]
  The input port is "NAME:MIDI input" (default client "peer"); a note on
  presses KEY (default "c"), a note off or a note on at velocity 0 releases
  it. Prints "ready" once the port is open.
"""

import argparse
import subprocess

import mido


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--client', default='peer')
    parser.add_argument('--key', default='c')
    args = parser.parse_args()

    mido.set_backend('mido.backends.rtmidi/UNIX_JACK')
    with mido.open_input('MIDI input', virtual=True, client_name=args.client) as port:
        print('ready', flush=True)
        for message in port:
            if message.type == 'note_on' and message.velocity > 0:
                subprocess.run(['xdotool', 'keydown', args.key], check=False)
            elif message.type in ('note_on', 'note_off'):
                subprocess.run(['xdotool', 'keyup', args.key], check=False)


if __name__ == '__main__':
    try:
        main()
    except KeyboardInterrupt:
        pass
