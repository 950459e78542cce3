// The suites run against whichever plug-in their executable was linked with:
// the library's own objects, or the shipped DLL loaded from its file.
#pragma once
#include <vector>

#include "host.h"
#include "plugin_abi.h"

namespace testing_plugin {

zentrik::EntryPoint Entry();

// The kinds of host service function this build can exercise.
inline std::vector<standin::CallbackKind> CallbackKinds() {
#if defined(__i386__)
  return {standin::CallbackKind::Cdecl, standin::CallbackKind::Stdcall};
#else
  return {standin::CallbackKind::Cdecl};
#endif
}

inline const char* KindName(standin::CallbackKind k) {
  return k == standin::CallbackKind::Cdecl ? "CdeclCallback" : "StdcallCallback";
}

}  // namespace testing_plugin
