#pragma once
// How many processors this process may use: the ones in its CPU affinity (taskset, cgroup
// cpusets), not every processor of the machine. Pools and thread teams size themselves by it.

namespace win32 {

// At least 1.
unsigned UsableProcessorCount();

}  // namespace win32
