#include "tools/companion/interrupt.h"

#include <csignal>

namespace morvane::companion {
namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void OnInterrupt(int) { interrupted = 1; }

}  // namespace

void CatchInterrupt() { std::signal(SIGINT, OnInterrupt); }

bool Interrupted() { return interrupted != 0; }

void ResetInterrupt() { interrupted = 0; }

}  // namespace morvane::companion
