/*
 * Turns FFmpeg and errno failure codes, and the engine's own codes, into a name and a message for
 * the user. Set searches the main table first, then the own-code table, and falls back to FFmpeg's
 * av_strerror text when neither gives a message. GetMCErrorTable exposes only the main table.
 * MCCodeNamesReason answers only for the own codes, so callers can tell a reason the program names
 * from a library failure.
 */
#include "engine/mc_error_info.h"

#include <cerrno>

extern "C" {
#include <libavutil/error.h>
}

namespace {

// FFmpeg has no macro for the combined code; it is the bitwise or of the two.
constexpr int32_t kInputAndOutputChanged = AVERROR_INPUT_CHANGED | AVERROR_OUTPUT_CHANGED;

// Lookup is a linear scan, so the first row with a matching code wins. Errno rows are built with
// AVERROR over this system's errno values, so their codes differ between platforms while the
// FFmpeg tag codes do not.
const MCErrorRow kErrorTable[] = {
    {AVERROR_BSF_NOT_FOUND, "BSF_NOT_FOUND", "未找到相关比特流处理器"},
    {AVERROR_BUG, "BUG", "未知内部错误"},
    {AVERROR_BUG2, "BUG2", "未知内部错误"},
    {AVERROR_BUFFER_TOO_SMALL, "BUFFER_TOO_SMALL", "缓冲区过小"},
    {AVERROR_DECODER_NOT_FOUND, "DECODER_NOT_FOUND", "未找到解码器"},
    {AVERROR_DEMUXER_NOT_FOUND, "DEMUXER_NOT_FOUND", "未找到解封装器"},
    {AVERROR_ENCODER_NOT_FOUND, "ENCODER_NOT_FOUND", "未找到编码器"},
    {AVERROR_EOF, "EOF", "文件读取已结束"},
    {AVERROR_EXIT, "EXIT", "接收到退出请求"},
    {AVERROR_EXTERNAL, "EXTERNAL", "外部库异常(请调低输出参数比特率、分辨率等重试)"},
    {AVERROR_FILTER_NOT_FOUND, "FILTER_NOT_FOUND", "未找到过滤器"},
    {AVERROR_INPUT_CHANGED, "INPUT_CHANGED", "输入内容变更"},
    {AVERROR_INVALIDDATA, "INVALIDDATA", "检测到无效数据输入(检测输入文件)"},
    {AVERROR_MUXER_NOT_FOUND, "MUXER_NOT_FOUND", "未找到封装器"},
    {AVERROR_OPTION_NOT_FOUND, "OPTION_NOT_FOUND", "参数设置不合理"},
    {AVERROR_OUTPUT_CHANGED, "OUTPUT_CHANGED", "输出内容变更"},
    {AVERROR_PATCHWELCOME, "PATCHWELCOME", "未被完美实现，欢迎您到ffmpeg的类库中实现"},
    {AVERROR_PROTOCOL_NOT_FOUND, "PROTOCOL_NOT_FOUND", "未实现的传输控制协议"},
    {AVERROR_STREAM_NOT_FOUND, "STREAM_NOT_FOUND", "未找到对应流"},
    {AVERROR_UNKNOWN, "UNKNOWN", "发生未知错误"},
    {AVERROR_EXPERIMENTAL, "EXPERIMENTAL", "实验性内容出错"},
    {kInputAndOutputChanged, "INPUT_AND_OUTPUT_CHANGED", "输出与输出发生变更"},
    {AVERROR_HTTP_BAD_REQUEST, "HTTP_BAD_REQUEST", "Server returned 400 Bad Request"},
    {AVERROR_HTTP_UNAUTHORIZED, "HTTP_UNAUTHORIZED", "Server returned 401 Unauthorized (authorization failed)"},
    {AVERROR_HTTP_FORBIDDEN, "HTTP_FORBIDDEN", "Server returned 403 Forbidden (access denied)"},
    {AVERROR_HTTP_NOT_FOUND, "HTTP_NOT_FOUND", "Server returned 404 Not Found"},
    {AVERROR_HTTP_OTHER_4XX, "HTTP_OTHER_4XX", "Server returned 4XX Client Error, but not one of 40{0,1,3,4}"},
    {AVERROR_HTTP_SERVER_ERROR, "HTTP_SERVER_ERROR", "Server returned 5XX Server Error reply"},
    {AVERROR(E2BIG), "E2BIG", "参数列表内容过多"},
    {AVERROR(EACCES), "EACCES", "权限不足"},
    {AVERROR(EAGAIN), "EAGAIN", "资源暂时不可用，请重试"},
    {AVERROR(EBADF), "EBADF", "无效文件描述符"},
    {AVERROR(EBUSY), "EBUSY", "硬件资源繁忙"},
    {AVERROR(ECHILD), "ECHILD", "无子进程"},
    {AVERROR(EDEADLK), "EDEADLK", "避免资源死锁"},
    {AVERROR(EDOM), "EDOM", "域外数值参数"},
    {AVERROR(EEXIST), "EEXIST", "文件已存在"},
    {AVERROR(EFAULT), "EFAULT", "无效地址"},
    {AVERROR(EFBIG), "EFBIG", "文件过大"},
    {AVERROR(EILSEQ), "EILSEQ", "无效字节序列"},
    {AVERROR(EINTR), "EINTR", "系统中断"},
    {AVERROR(EINVAL), "EINVAL", "无效参数"},
    {AVERROR(EIO), "EIO", "IO端口异常"},
    {AVERROR(EISDIR), "EISDIR", "是一个文件夹"},
    {AVERROR(EMFILE), "EMFILE", "文件资源耗尽"},
    {AVERROR(EMLINK), "EMLINK", "连接资源耗尽"},
    {AVERROR(ENAMETOOLONG), "ENAMETOOLONG", "文件名过长"},
    {AVERROR(ENFILE), "ENFILE", "系统文件资源耗尽"},
    {AVERROR(ENODEV), "ENODEV", "未找到驱动"},
    {AVERROR(ENOENT), "ENOENT", "未找到对应文件或文件夹"},
    {AVERROR(ENOEXEC), "ENOEXEC", "执行格式错误"},
    {AVERROR(ENOLCK), "ENOLCK", "No locks available"},
    {AVERROR(ENOMEM), "ENOMEM", "内存不足"},
    {AVERROR(ENOSPC), "ENOSPC", "硬件(磁盘)存储空间不足"},
    {AVERROR(ENOSYS), "ENOSYS", "未实现逻辑"},
    {AVERROR(ENOTDIR), "ENOTDIR", "不是一个文件夹"},
    {AVERROR(ENOTEMPTY), "ENOTEMPTY", "文件夹非空"},
    {AVERROR(ENOTTY), "ENOTTY", "输入输出操作不当"},
    {AVERROR(ENXIO), "ENXIO", "不存在对应驱动跟地址"},
    {AVERROR(EPERM), "EPERM", "操作不合法"},
    {AVERROR(EPIPE), "EPIPE", "管道中断"},
    {AVERROR(ERANGE), "ERANGE", "返回数据过多"},
    {AVERROR(EROFS), "EROFS", "只读文件"},
    {AVERROR(ESPIPE), "ESPIPE", "无效文件跳转"},
    {AVERROR(ESRCH), "ESRCH", "不存在对应进程"},
    {AVERROR(EXDEV), "EXDEV", "Cross-device link"},
};
// Keeps the row count equal to the 66 that the header promises for GetMCErrorTable; adding or
// removing a row breaks the build until both agree.
static_assert(sizeof(kErrorTable) / sizeof(kErrorTable[0]) == 66);

// The engine's own codes: no rows of the table, each with the reason it names.
const MCErrorRow kOwnCodes[] = {
    {kMCErrorSourceNotRegularFile, "SOURCE_NOT_REGULAR_FILE", "不是普通文件"},
    {kMCErrorUnrealSampleRate, "UNREAL_SAMPLE_RATE", "不支持该文件格式"},
    {kMCErrorOutputOverBound, "OUTPUT_OVER_BOUND", "文件已无压缩空间"},
};

// Returns the first row whose code matches, or null when none does or the span is empty.
const MCErrorRow* FindRow(std::span<const MCErrorRow> rows, int32_t code) {
    for (const MCErrorRow& row : rows)
        if (row.code == code) return &row;
    return nullptr;
}

}  // namespace

// The array converts to a span over all 66 rows; its storage is static, so the span stays valid
// for the whole process.
std::span<const MCErrorRow> GetMCErrorTable() { return kErrorTable; }

// Checks only kOwnCodes, so a code that appears only in the main table returns false.
bool MCCodeNamesReason(int32_t code) { return FindRow(kOwnCodes, code) != nullptr; }

// The code is always stored, even when no row knows it. The message is cleared first, so text from
// an earlier failure never survives into this one.
void MCErrorInfo::Set(int32_t errorCode, const char* errorPlace) {
    code = errorCode;
    message.clear();
    const MCErrorRow* row = FindRow(kErrorTable, errorCode);
    // The own codes are searched only after the main table has no row for the code.
    if (!row) row = FindRow(kOwnCodes, errorCode);
    if (row) message = row->message;
    // This also covers a row whose message is empty. The av_strerror fallback keeps HasFailure
    // true for any code passed to Set.
    if (message.empty()) {
        char text[256] = {};
        av_strerror(errorCode, text, sizeof(text));
        message = text;
    }
    // A null place becomes an empty string rather than being dereferenced.
    place = errorPlace ? errorPlace : "";
}
