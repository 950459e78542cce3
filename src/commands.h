// One routine per command, each named after its command.
#pragma once
#include "command_table.h"
#include "plugin_abi.h"

namespace zentrik::commands {
#define ZENTRIK_DECLARE_COMMAND(sel, name, ...) void name(const CommandRecord& record);
ZENTRIK_COMMANDS(ZENTRIK_DECLARE_COMMAND)
#undef ZENTRIK_DECLARE_COMMAND
}  // namespace zentrik::commands
