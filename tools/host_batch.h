// Batch mode: one call per line of standard input, one JSON reply per line out.
#pragma once
#include "host_args.h"
#include "output.h"

namespace zentrik_host {

// Answers every line, then writes a summary on standard error: kOk when every
// line gave a result, else kBadCall. Blank lines are skipped. Stops early,
// without a summary, when standard output fails; and with CannotLoad when the
// plug-in broke a call.
int RunBatch(standin::Host& host, ResultFormat format);

}  // namespace zentrik_host
