#pragma once

#include <sys/types.h>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/fileerror.h"
#include "platform/core/posixfile.h"
#include "platform/system/userfolders.h"

namespace tessaroy::installer {

// The script that deletes the installer once it has ended, written beside it.
inline constexpr std::string_view kSelfRemovalScriptName = "$$a$$.bat";

// The short (8.3) form of a path; Linux names have no short form, so it is the path itself.
std::string ShortPath(const std::string& path);

// One process as the script can tell it from a later one that reuses its id:
// `startTime` is the start time field of /proc/<pid>/stat.
struct ProcessIdentity {
    pid_t pid = 0;
    std::string startTime;
};

// This process, or nothing in `startTime` when /proc cannot tell it.
ProcessIdentity currentProcess();
ProcessIdentity processIdentity(pid_t pid);

// The folder part of `programPath` (up to and including its last "/") + the script's name.
std::string selfRemovalScriptPath(const std::string& programPath);

// `text` between single quotes, each ' inside written as '\'', so that sh takes it as
// one word whatever bytes it holds.
std::string shellQuote(std::string_view text);

// The script for /bin/sh: it waits until `installer` has ended, deletes `program`, then
// itself (`script`, the name it was written under). An empty `program` deletes nothing but
// the script, as with a failed short-name query.
std::string selfRemovalScript(const std::string& program, const std::string& script,
                              const ProcessIdentity& installer);

// Replaces any file at `scriptPath` with `text`: the old name is unlinked and the new
// file created exclusively without following links, so a link planted there cannot
// redirect the write. The file stays open in `script`, for startSelfRemovalScript.
// Returns the failed operation's error, or code 0.
FileError writeSelfRemovalScript(const std::string& scriptPath, std::string_view text,
                                 PosixFile& script);

// Whose rights the self-removal acts with: the program's own (nothing), unless root runs an
// installer from a folder that another user can change. The script then writes and deletes
// with the rights of that folder's owner (or of the program file's, or nobody's, where those
// are root), with the owner's primary group, so a folder swapped for a link can never make
// root write or delete elsewhere.
std::optional<FileOwner> selfRemovalUser(const std::string& programPath);

// Starts /bin/sh on the script written into `script`, in a new session, at idle priority
// (SCHED_IDLE, nice 19), with stdio on /dev/null, as `runAs` when given (its group, and no
// supplementary groups). The shell reads the script through that very descriptor, never by
// its name, so a user who may change the folder cannot swap in a script of their own between
// writing and running. Nothing waits for it; the result is the new process's id, or -1 when no
// process could be made.
pid_t startSelfRemovalScript(const PosixFile& script,
                             const std::optional<FileOwner>& runAs = std::nullopt);

}  // namespace tessaroy::installer
