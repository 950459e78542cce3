// --check FOLDER, in zentrik-host and zentrik-host.exe alike: goes through
// what makes a 4D database's Plugins folder load Zentrik (the list "When the
// commands do not appear" in the 4D developer's guide), one line per
// finding, then a verdict.
#pragma once
#include <string>

namespace zentrik_host {

struct CheckOptions {
  std::string folder;  // the Plugins folder, or the folder holding the structure file
  std::string sums;    // a SHA256SUMS to compare the DLL with; empty: look beside the tool and the folder
};

// Exit status: 0 when nothing is wrong, 1 when something is (each problem on
// its own line, with what to do). Throws BadCall when FOLDER is no folder to check.
int RunCheck(const CheckOptions& options);

// The help text's lines for --check.
extern const char* const kCheckHelp;

}  // namespace zentrik_host
