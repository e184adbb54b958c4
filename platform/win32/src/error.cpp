/*
 * Keeps a per-thread last-error code the way GetLastError does. It maps errno values onto those
 * codes and gives a fixed user-facing message for each group of errno values.
 */
#include "win32/error.h"

#include <cerrno>

namespace {
// thread_local, so each thread reads back only the errors of its own calls.
thread_local DWORD g_last_error = ERROR_SUCCESS;
}

DWORD GetLastError() { return g_last_error; }
void SetLastError(DWORD code) { g_last_error = code; }

namespace win32 {

DWORD SetLastErrorFromErrno(int err) {
  // Any errno not listed maps to ERROR_INVALID_PARAMETER. The code is both stored and returned, so
  // a caller can set it and test it in one step.
  DWORD code = ERROR_INVALID_PARAMETER;
  switch (err) {
    case 0: code = ERROR_SUCCESS; break;
    case ENOENT: code = ERROR_FILE_NOT_FOUND; break;
    case ENOTDIR: code = ERROR_PATH_NOT_FOUND; break;
    case EACCES: case EPERM: case EROFS: code = ERROR_ACCESS_DENIED; break;
    case EEXIST: code = ERROR_ALREADY_EXISTS; break;
    case ENOTEMPTY: code = ERROR_DIR_NOT_EMPTY; break;
    case ENOSPC: case EDQUOT: code = ERROR_DISK_FULL; break;
    case ENAMETOOLONG: code = ERROR_FILENAME_EXCED_RANGE; break;
    case ENOMEM: code = ERROR_NOT_ENOUGH_MEMORY; break;
    case EBADF: code = ERROR_INVALID_HANDLE; break;
    default: break;
  }
  SetLastError(code);
  return code;
}

// Several errno values share one message. Any value not listed, 0 included, gets the general text
// of the default case.
const char* ErrnoText(int err) {
  switch (err) {
    case ENOENT: case ENOTDIR: return "文件不存在";
    case EACCES: case EPERM: return "没有访问权限";
    case EROFS: return "磁盘是只读的";
    case ENOSPC: case EDQUOT: return "磁盘空间不足";
    case EISDIR: return "这是一个文件夹";
    case ENAMETOOLONG: return "路径过长";
    case ENOMEM: return "内存不足";
    case EMFILE: case ENFILE: return "打开的文件过多";
    case EBUSY: case ETXTBSY: return "文件正在被使用";
    case EFBIG: return "文件过大";
    case EIO: return "读写磁盘出错";
    default: return "系统错误";
  }
}

}  // namespace win32
