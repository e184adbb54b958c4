#pragma once
// A process is named by its pid and its start time (clock ticks after boot), so a later process
// that is given the same pid is never taken for it. Work folders and work lists carry that name:
// another instance using the same data folder (a second login without the same runtime folder)
// keeps its own, and only those of processes that have ended are ever removed by another.
#include <string>
#include <string_view>

// "<pid>-<start ticks>" of the calling process; a forked child has its own.
std::string OwnProcessStamp();
// The same of a running process; empty when there is none of that pid or /proc cannot tell.
std::string ProcessStampOf(long pid);
// Splits a name of the form OwnProcessStamp makes; false for any other name.
bool ParseProcessStamp(std::string_view name, long& pid, unsigned long long& startTicks);
// True while the process of that pid and start time runs. Without /proc only the pid is asked.
bool StampedProcessRunning(long pid, unsigned long long startTicks);
// True while a process of that pid runs, whatever its start time.
bool PidRunning(long pid);

// This process's folder below base: base + OwnProcessStamp() + '/'. Empty when base is empty.
std::wstring OwnWorkFolder(const std::wstring& base);
// In base: removes the folders of processes that have ended and every entry whose name is no
// process name (what older versions left there). Folders of running processes stay.
void RemoveEndedWorkFolders(const std::wstring& base);
// Removes this process's folder below base, and base itself when nothing else is left in it.
void RemoveOwnWorkFolder(const std::wstring& base);
