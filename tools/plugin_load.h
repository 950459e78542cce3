// What differs between the builds of the tool: how a checked plug-in file is
// loaded and its FourDPack found. plugin_load_posix.cpp serves the Linux
// builds (the PE loader in the 32-bit one, dlopen in the native one); a build
// for another system brings its own file with this one function.
#pragma once
#include <string>

#include "plugin_file.h"

namespace zentrik_host {

// `file` (read from `path` and checked) loaded, or CannotLoad saying why not.
Plugin OpenPlugin(const std::string& path, const PluginFile& file);

// The plug-in file used without --plugin, and what a message about it
// missing adds: the bundle of the last make, or in zentrik-host.exe the bundle
// beside the program, as in the release zip.
std::string DefaultPlugin();
extern const char* const kDefaultPluginMissing;

}  // namespace zentrik_host
