# Prints what mido reads from a MIDI file, one message a line, for the
# reader tests: "division N", "track N", then per message "c delta port
# status data..." for channel messages, "x delta" for SysEx and "m delta"
# for meta messages (port as set by the last MIDI port meta message).
import sys

import mido

midi = mido.MidiFile(sys.argv[1])
print("division", midi.ticks_per_beat)
port = 0
for number, track in enumerate(midi.tracks, 1):
    print("track", number)
    for msg in track:
        if msg.is_meta:
            if msg.type == "midi_port":
                port = msg.port
            print("m", msg.time)
        elif msg.type == "sysex":
            print("x", msg.time)
        else:
            print("c", msg.time, port, *msg.bytes())
