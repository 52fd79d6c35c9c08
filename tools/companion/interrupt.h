#pragma once
// Ctrl-C ends the companion's long-running commands cleanly: the terminal is
// restored and a recording is finished, instead of the process dying mid-way.

namespace morvane::companion {

// From now on SIGINT sets the flag instead of ending the process.
void CatchInterrupt();
bool Interrupted();
// For tests and for commands run one after another in one process.
void ResetInterrupt();

}  // namespace morvane::companion
