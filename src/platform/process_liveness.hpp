#pragma once

#include <sys/types.h>

namespace yelt::platform {

enum class ProcessLiveness {
    // A process with this id runs (or its state cannot be read, which counts the same).
    Running,
    // No process has this id, or the one that has it has ended and waits to be reaped.
    Exited,
};

// Whether a process with `pid` exists and has not ended: kill(pid, 0), where only "no such
// process" means gone and a refusal (another user's process) means it exists; an ended process
// that its parent has not reaped yet counts as exited.
ProcessLiveness process_liveness(pid_t pid);

}  // namespace yelt::platform
