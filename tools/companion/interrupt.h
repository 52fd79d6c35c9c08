#pragma once
// Ctrl-C (or SIGTERM) ends the companion's long-running commands cleanly:
// the terminal is restored and a recording is finished, instead of the
// process dying mid-way.

#include <chrono>

namespace morvane::companion {

// From now on SIGINT and SIGTERM set the flag instead of ending the process.
void CatchInterrupt();
bool Interrupted();
// For tests and for commands run one after another in one process.
void ResetInterrupt();

// Sleeps until `deadline` in slices short enough that Ctrl-C ends the wait at
// once; false when interrupted.
bool SleepUntil(std::chrono::steady_clock::time_point deadline);

}  // namespace morvane::companion
