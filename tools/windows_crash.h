// zentrik-host.exe: a fault inside the plug-in (an access violation, say)
// ends the tool with exit status 1 and says where, instead of Windows' own
// crash report. bin/zentrik-host's wrapper does the same on Linux.
#pragma once
#include <functional>
#include <string>

namespace zentrik_host {

// Installs the handler. Without a report set, it writes "zentrik-host: the
// plug-in stopped the process: ..." on standard error.
void ReportCrashes();
// What to do instead with the description ("stopped the process: exception
// 0xC0000005 (access violation) at Zentrik.4DX+0x1234"), before exit status 1; null restores the default.
void SetCrashReport(std::function<void(const std::string&)> report);

}  // namespace zentrik_host
