#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "engine/mc_error_info.h"

extern "C" {
#include <libavutil/error.h>
}

TEST(MCErrorInfo, MessagesComeFromTheTable) {
    struct Case {
        int code;
        const char* message;
    } cases[] = {
        {AVERROR_EOF, "文件读取已结束"},
        {AVERROR(ENOMEM), "内存不足"},
        {AVERROR(ENOSPC), "硬件(磁盘)存储空间不足"},
        {AVERROR_BSF_NOT_FOUND, "未找到相关比特流处理器"},
        // The rows whose errno numbers differ from the other runtime.
        {AVERROR(ENAMETOOLONG), "文件名过长"},
        {AVERROR(EDEADLK), "避免资源死锁"},
        {AVERROR(ENOLCK), "No locks available"},
        {AVERROR(ENOSYS), "未实现逻辑"},
        {AVERROR(ENOTEMPTY), "文件夹非空"},
        {AVERROR(EILSEQ), "无效字节序列"},
        // The combined change code equals the input-changed code: its own row is never reached.
        {AVERROR_INPUT_CHANGED | AVERROR_OUTPUT_CHANGED, "输入内容变更"},
    };
    for (const Case& c : cases) {
        MCErrorInfo info;
        info.Set(c.code, "MCDeMuxerBase::InitDeMuxer");
        EXPECT_EQ(info.code, c.code);
        EXPECT_EQ(info.message, c.message) << c.code;
        EXPECT_EQ(info.place, "MCDeMuxerBase::InitDeMuxer");
        EXPECT_TRUE(info.HasFailure());
    }
}

TEST(MCErrorInfo, CodesOutsideTheTableUseFfmpegText) {
    for (int code : {-1000, 0}) {
        MCErrorInfo info;
        info.Set(code, "StateMux::StateHandle");
        char expected[256] = {};
        av_strerror(code, expected, sizeof(expected));
        EXPECT_EQ(info.message, expected);
        EXPECT_FALSE(info.message.empty()) << "a record of code 0 still holds a message";
    }
}

// A source that is not a regular file has the engine's own code, no row of the table, and the
// reason adding gives.
TEST(MCErrorInfo, SourceNotRegularFileHasItsOwnCodeAndReason) {
    for (const MCErrorRow& row : GetMCErrorTable()) EXPECT_NE(row.code, kMCErrorSourceNotRegularFile) << row.name;
    MCErrorInfo info;
    info.Set(kMCErrorSourceNotRegularFile, "MCDeMuxerBase::InitDeMuxer");
    EXPECT_EQ(info.code, kMCErrorSourceNotRegularFile);
    EXPECT_EQ(info.place, "MCDeMuxerBase::InitDeMuxer");
    EXPECT_EQ(info.message, "不是普通文件");
}

// The engine's own codes are no rows of the table; each names its reason in the program's
// words, which FFmpeg's codes do not.
TEST(MCErrorInfo, TheEnginesOwnCodesNameTheirReason) {
    const std::pair<int32_t, const char*> own[] = {{kMCErrorSourceNotRegularFile, "不是普通文件"},
                                                   {kMCErrorUnrealSampleRate, "不支持该文件格式"},
                                                   {kMCErrorOutputOverBound, "文件已无压缩空间"}};
    for (const auto& [code, reason] : own) {
        SCOPED_TRACE(reason);
        for (const MCErrorRow& row : GetMCErrorTable()) EXPECT_NE(row.code, code) << row.name;
        MCErrorInfo info;
        info.Set(code, "Place");
        EXPECT_EQ(info.message, reason);
        EXPECT_TRUE(MCCodeNamesReason(code));
    }
    for (const MCErrorRow& row : GetMCErrorTable()) EXPECT_FALSE(MCCodeNamesReason(row.code)) << row.name;
    EXPECT_FALSE(MCCodeNamesReason(0));
    EXPECT_FALSE(MCCodeNamesReason(-1));
}

TEST(MCErrorInfo, TableHasSixtySixRowsAndTheErrnoRowsAreThisSystems) {
    auto table = GetMCErrorTable();
    ASSERT_EQ(table.size(), 66u);
    EXPECT_STREQ(table[0].name, "BSF_NOT_FOUND");
    EXPECT_STREQ(table[65].name, "EXDEV");
    EXPECT_EQ(table[46].code, -ENAMETOOLONG);
    EXPECT_EQ(table[39].code, -EILSEQ);
    // Row 21 repeats row 11's code; no other code appears twice.
    std::set<int> codes;
    int duplicates = 0;
    for (const MCErrorRow& row : table) duplicates += !codes.insert(row.code).second;
    EXPECT_EQ(duplicates, 1);
    EXPECT_EQ(table[11].code, table[21].code);
}

TEST(MCErrorInfo, CopyAndFlowCodes) {
    MCErrorInfo a;
    a.Set(AVERROR(EINVAL), "MCMuxerBase::AddStream");
    MCErrorInfo b;
    b = a;
    EXPECT_EQ(b.code, a.code);
    EXPECT_EQ(b.place, a.place);
    EXPECT_EQ(b.message, "无效参数");
    b.SetCodeOnly(AVERROR_EOF);
    EXPECT_EQ(b.code, AVERROR_EOF);
    EXPECT_EQ(b.message, "无效参数");
}
