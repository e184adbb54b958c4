#pragma once
// Free space of the volume of a path, and the mounted volumes grouped by kind.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#define DRIVE_UNKNOWN 0
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3
#define DRIVE_REMOTE 4
#define DRIVE_CDROM 5

// Bytes available to this user on the volume that holds path (or would hold it: the
// nearest existing folder above a missing path is asked). 0 for an empty path or on failure.
std::uint64_t GetDiskFreeBytes(std::wstring path);
// Appends every mounted volume's root (ending in '/') to drives[its kind] and drives[-1],
// in mount order. Volumes of block devices only; kinds DRIVE_FIXED, DRIVE_REMOVABLE,
// DRIVE_CDROM, and DRIVE_REMOTE for network file systems.
void GetLogicalDrivesByType(std::map<int, std::vector<std::wstring>>& drives);
