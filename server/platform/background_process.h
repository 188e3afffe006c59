#pragma once

// Starting a detached copy of a program: the one place that forks and execs.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tarnwick::server::platform {

// Starts `program` with the argument vector {program, argument}, detached
// from the caller: a new session (setsid, so the child leads its own session
// and process group and gets no terminal signals), `workingFolder` as its
// current folder, /dev/null on descriptor 0, `outputDescriptor` on 1 and 2,
// every other descriptor closed, an empty signal mask and every signal at
// its default disposition, the caller's environment, then execv. No shell
// is involved. The child is never waited for once it runs.
//
// Everything the child needs is prepared before the fork; between fork and
// execv it calls only async-signal-safe functions, so this may be called
// from a process with other threads. A failure of any step in the child
// (chdir, setsid, a dup2, execv itself) is reported back through a
// close-on-exec pipe; the child then ends and is reaped here.
//
// Returns the child's process id once the program has been executed in it;
// -1 when /dev/null, the pipe or the fork could not be had, or the child
// could not execute the program. Never throws except std::bad_alloc. The
// caller keeps ownership of `outputDescriptor`.
pid_t startDetachedProcess(const std::filesystem::path& program, const std::string& argument,
                           const std::filesystem::path& workingFolder, int outputDescriptor);

// Whether a child of this process started by startDetachedProcess has ended;
// an ended child is reaped here (so it leaves no zombie). False while it
// runs; true also when it is no child of this process any more (already
// reaped, or the pid is not ours), since it can then not be waited for.
// Never blocks and never throws.
bool detachedProcessEnded(pid_t child) noexcept;

}  // namespace tarnwick::server::platform
