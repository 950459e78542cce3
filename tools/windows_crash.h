// zentrik-host.exe --check reports a fault inside the plug-in as one of its
// findings, with the verdict, instead of the tool's usual message.
#pragma once
#include <functional>
#include <string>

namespace zentrik_host {

// What to do with the fault's description ("stopped the process in Add64
// with an access violation (exception 0xC0000005 at Zentrik.4DX+0x690)")
// before the process ends with exit status 1; null restores the usual message.
void SetCrashReport(std::function<void(const std::string&)> report);

}  // namespace zentrik_host
