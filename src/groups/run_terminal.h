// The interactive screens' terminal for a run of a command.
#pragma once

#include "cli/run.h"
#include "platform/terminal.h"

namespace zarn {

// Reads and draws on the run's streams; the descriptors behind them only when
// those are the process's own standard streams. Honours a cancel of the run,
// and the interrupt key interrupts it.
Terminal runTerminal(ZarnCtl& app);

}  // namespace zarn
