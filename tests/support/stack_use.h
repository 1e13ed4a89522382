// How much stack a piece of code takes, measured by filling and scanning.
#pragma once

#include <cstdint>
#include <functional>

// The deepest stack that `body` reaches, in bytes: it runs on a thread of
// its own whose stack (8 MB) is filled with a pattern first; afterwards the
// stack is scanned from its far end for the first byte that changed. The
// thread's own start and a call of an empty body are measured the same way
// and taken off, so the figure is what `body` adds. The thread starts in the
// processor's default floating-point mode.
int64_t stack_use(const std::function<void()>& body);
