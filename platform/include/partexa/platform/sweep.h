// Removing what runs that died (killed, power lost) left behind: their
// temporary files carry the process id of their owner in their names
// (STEM-PID-RANDOM.tmp, see CreateUniqueFile), and a file whose owner is no
// longer running is removed by the next run that looks.
#pragma once

#include <string>

namespace partexa {

// True when `name` is one of our temporary names with stem `stem` (any stem
// when empty) and its owner is gone: no process has that id, or the one
// that has it now cannot be the owner (another user's, or one that started
// well after the file was last changed: the id was reused), and nobody
// holds a lock on the file. The id of this process never counts as gone.
bool IsDeadRunLeftover(const std::string& folder, const std::string& name, const std::string& stem = std::string());

// Removes the dead runs' files in the private temporary folder. Gives the
// number removed; failures are ignored (a later run tries again).
int SweepTempFolder() noexcept;

// Removes the dead runs' files that stood beside `path` while a file of the
// same name was written there (stem BesideStem of its name), once a commit
// of files of that name that a dead run left is finished (commit.h): while
// its journal stays, none of them goes. Gives the number removed.
int SweepBeside(const std::string& path) noexcept;

// How much later than a file's last change a process must have started to
// be known as not its owner: room for the real-time clock being set
// forward while the owner runs.
inline constexpr double kReusedIdMargin = 60.0;

namespace detail {
// True when the running process `pid` is known to have started more than
// `marginSeconds` after `changedAt` (seconds on the real-time clock, such
// as a file's ctime). False when that cannot be told.
bool StartedAfter(long pid, double changedAt, double marginSeconds);
}  // namespace detail

}  // namespace partexa
