// What differs between the builds of the tool: how a checked plug-in file is
// loaded and its FourDPack found, and how a fault inside the plug-in is caught.
// plugin_load_posix.cpp serves the Linux builds (the PE loader in the 32-bit
// one, dlopen in the native one, signals for faults); a build for another
// system brings its own file with these functions.
#pragma once
#include <functional>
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
// What --help says of --plugin PATH: the files this build loads, and its default.
extern const char* const kPluginHelp;

// From here on, a fault (a bad memory access, an illegal instruction, an
// arithmetic trap) while a plug-in call is under way ends the process with a
// message naming the call and exit status 1: the plug-in's doing, for certain.
// A fault anywhere else is the tool's own and ends the process as it would.
void WatchForPluginFaults();

// The plug-in call under way (such as "in Add64"), or nullptr when none is;
// kept by plugin_fault.cpp for every build's fault handler.
void SetCallUnderWay(const char* during);
const char* CallUnderWay();

// What to do with a fault's description ("stopped the process in Add64 with
// an access violation (...)") before the process ends with exit status 1,
// instead of the usual message: --check reports it as one of its findings.
// Null restores the usual message.
void SetCrashReport(std::function<void(const std::string&)> report);
const std::function<void(const std::string&)>& CrashReport();

// Who loads a DLL in this build, for --check: "Windows" in zentrik-host.exe.
extern const char* const kLoadedBy;

// The folder of a release's program (zentrik-host.exe, with the release's
// SHA256SUMS beside it or one folder up), or empty where the tool is not
// part of a release.
std::string ReleaseFolder();

// Whether this system keeps the download mark beside a file (its
// Zone.Identifier stream).
extern const bool kSeesDownloadMarks;

}  // namespace zentrik_host
