#!/usr/bin/python3
"""Transposes every note on every channel but 10 by +12 (clamped to 0..127),
the work of `Pitchnudge -q -note 12`, with the mido library: a short script
of the kind one writes for a one-off job. Usage: mido_xpose.py in.mid out.mid
"""
import sys

import mido

mid = mido.MidiFile(sys.argv[1])
for track in mid.tracks:
    for msg in track:
        if msg.type in ("note_on", "note_off") and msg.channel != 9:
            msg.note = min(127, max(0, msg.note + 12))
mid.save(sys.argv[2])
