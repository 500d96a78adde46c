// quorvelle-vstprobe: loads one plug-in library and reports its identity, so
// the program never has to load an unknown library itself to learn it.
#include "instruments/VstProbe.h"

int main(int argc, char** argv) { quor::VstProbeMain(argc, argv); }
