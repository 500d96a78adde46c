#!/usr/bin/python3
"""Mean number of voices fluidsynth sounds over the render of a MIDI file.

    fluid_voices.py bank.sf2 file.mid [polyphony]

Renders through libfluidsynth's API with the settings the comparison
scripts give the command-line renderer (48 kHz, reverb and chorus off, the
polyphony given, 128 by default), 256 frames a block, and asks for the
active voice count after every block. Prints "voices: <mean>". Only the
count comes from here: the scripts time the command-line renderer.
"""
import ctypes
import sys

FLUID_PLAYER_PLAYING = 1


def main():
    bank, mid = sys.argv[1], sys.argv[2]
    polyphony = int(sys.argv[3]) if len(sys.argv) > 3 else 128
    fs = ctypes.CDLL('libfluidsynth.so.3')
    fs.new_fluid_settings.restype = ctypes.c_void_p
    fs.new_fluid_synth.restype = ctypes.c_void_p
    fs.new_fluid_synth.argtypes = [ctypes.c_void_p]
    fs.new_fluid_player.restype = ctypes.c_void_p
    fs.new_fluid_player.argtypes = [ctypes.c_void_p]
    for name in ('fluid_settings_setint', 'fluid_settings_setnum', 'fluid_settings_setstr'):
        getattr(fs, name).argtypes = [ctypes.c_void_p, ctypes.c_char_p,
                                      ctypes.c_double if name.endswith('num') else
                                      ctypes.c_char_p if name.endswith('str') else ctypes.c_int]
    fs.fluid_synth_sfload.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    fs.fluid_player_add.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    fs.fluid_player_play.argtypes = [ctypes.c_void_p]
    fs.fluid_player_get_status.argtypes = [ctypes.c_void_p]
    fs.fluid_synth_write_float.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_int,
                                           ctypes.c_int, ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
    fs.fluid_synth_get_active_voice_count.argtypes = [ctypes.c_void_p]
    s = fs.new_fluid_settings()
    fs.fluid_settings_setnum(s, b'synth.sample-rate', 48000.0)
    fs.fluid_settings_setint(s, b'synth.polyphony', polyphony)
    fs.fluid_settings_setint(s, b'synth.reverb.active', 0)
    fs.fluid_settings_setint(s, b'synth.chorus.active', 0)
    fs.fluid_settings_setstr(s, b'player.timing-source', b'sample')
    fs.fluid_settings_setint(s, b'synth.lock-memory', 0)
    synth = fs.new_fluid_synth(s)
    if fs.fluid_synth_sfload(synth, bank.encode(), 1) < 0:
        sys.exit(f'fluid_voices: cannot load {bank}')
    player = fs.new_fluid_player(synth)
    fs.fluid_player_add(player, mid.encode())
    fs.fluid_player_play(player)
    n = 256
    left, right = (ctypes.c_float * n)(), (ctypes.c_float * n)()
    blocks = total = 0
    while fs.fluid_player_get_status(player) == FLUID_PLAYER_PLAYING:
        fs.fluid_synth_write_float(synth, n, left, 0, 1, right, 0, 1)
        total += fs.fluid_synth_get_active_voice_count(synth)
        blocks += 1
    print(f'voices: {total / max(blocks, 1):.2f}')


if __name__ == '__main__':
    main()
