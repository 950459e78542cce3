// Batch mode: one call per line of standard input, one JSON reply per line out.
#pragma once
#include "host_args.h"

namespace zentrik_host {

struct BatchOptions {
  bool hex = false;           // a "hex" field with each integer result's bit pattern
  bool int64Strings = false;  // 8-byte results as decimal strings, for readers that keep numbers as doubles
};

// Answers every line, then writes a summary on standard error: kOk when every
// line gave a result, else kBadCall. Blank lines are skipped. Stops early,
// without a summary, when standard output fails; and with CannotLoad when the
// plug-in broke a call.
int RunBatch(standin::Host& host, BatchOptions options);

}  // namespace zentrik_host
