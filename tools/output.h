// Standard output, written so that a reader that goes away ends the tool
// quietly and any other failure to write is an error. The tool ignores
// SIGPIPE, so a closed pipe shows here as EPIPE instead of killing the
// process (which bin/zentrik-host would report as a fault in the plug-in).
#pragma once
#include <cerrno>
#include <cstdio>
#include <string_view>

namespace zentrik_host {

// The errno of the first write to standard output that failed, or 0.
inline int& OutputError() {
  static int error = 0;
  return error;
}

// Writes s; false once standard output has failed, after which nothing more is written.
inline bool WriteOut(std::string_view s) {
  if (OutputError() != 0) return false;
  if (std::fwrite(s.data(), 1, s.size(), stdout) != s.size()) OutputError() = errno != 0 ? errno : EIO;
  return OutputError() == 0;
}

inline bool FlushOut() {
  if (OutputError() == 0 && std::fflush(stdout) != 0) OutputError() = errno != 0 ? errno : EIO;
  return OutputError() == 0;
}

}  // namespace zentrik_host
