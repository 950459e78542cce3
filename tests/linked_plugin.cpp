/*
 * Gives the suites the plug-in built from the library's own objects, not the shipped DLL.
 */
#include "plugin_under_test.h"

namespace testing_plugin {

// Hands out FourDPack's own address, so calls run in-process with no loader involved.
zentrik::EntryPoint Entry() { return &FourDPack; }

}  // namespace testing_plugin
