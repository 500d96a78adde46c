Flöte
Hölzer
0 0 72 Flöte
