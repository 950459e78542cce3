// The case table, compiled on its own: a case changed recompiles this file
// alone (without optimisation, since the table is one large initializer that
// the optimiser would spend most of a rebuild on, for cases that take
// microseconds either way) and relinks the suites.
#include "command_cases.h"

namespace command_cases {

const std::vector<Case>& Table() { return kCases; }

}  // namespace command_cases
