Outside Synth
Pianos
0 0 0 Grand
0 0 1 Bright
1 5 Strings
-1 -1 3 Organ
