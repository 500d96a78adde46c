Flöte
0 0 72 Flöte
