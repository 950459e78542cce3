// zentrik-host on Linux: the tool's entry, and nothing else, so that all of
// the rest is a library of objects that a test program of many calls links too.
#include "plugin_file.h"

int main(int argc, char** argv) { return zentrik_host::Main(argc, argv); }
