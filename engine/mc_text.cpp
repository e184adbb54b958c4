/*
 * Text encoding helpers. UTF-8 and wide conversions go to the win32 helpers, while the OEM
 * conversions go through iconv, with UTF-32LE in between, and replace each unconvertible unit with
 * '?'. The file also holds a UTF-8 shape check, a wide-string splitter and a file size query.
 */
#include "engine/mc_text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>

#include "win32/regular_file.h"
#include "win32/text.h"

namespace mc {
namespace {

constexpr const char* kOemCharset = "GBK";

// Converts with iconv; an unconvertible byte or character becomes '?' and the scan goes on.
std::string Iconv(const char* to, const char* from, const char* in, size_t inLen, size_t unitSize,
                  const char* replacement, size_t replacementLen) {
    // An iconv descriptor that cannot be opened gives an empty string, the same result as empty
    // input.
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::string out;
    char buffer[1024];
    char* src = const_cast<char*>(in);
    size_t left = inLen;
    while (left > 0) {
        char* dst = buffer;
        size_t room = sizeof(buffer);
        // Each pass converts into a 1024-byte buffer. E2BIG only means the buffer filled up, so
        // its contents are appended and the loop continues.
        size_t rc = iconv(cd, &src, &left, &dst, &room);
        out.append(buffer, dst - buffer);
        if (rc == static_cast<size_t>(-1)) {
            if (errno == E2BIG) continue;
            // EILSEQ or EINVAL: skip one unit and mark it.
            size_t skip = left < unitSize ? left : unitSize;
            src += skip;
            left -= skip;
            out.append(replacement, replacementLen);
        }
    }
    char* dst = buffer;
    size_t room = sizeof(buffer);
    // A final call with no input writes out any pending shift sequence.
    iconv(cd, nullptr, nullptr, &dst, &room);
    out.append(buffer, dst - buffer);
    iconv_close(cd);
    return out;
}

}  // namespace

std::wstring Utf8ToWide(std::string_view text) { return win32::Utf8ToWideStr(text); }

std::string WideToUtf8(std::wstring_view text) { return win32::WideToUtf8Str(text); }

std::wstring OemToWide(std::string_view text) {
    // The replacement is one four-byte UTF-32 unit, so it stays aligned with the converted output.
    static const char32_t kQuestion = U'?';
    std::string bytes = Iconv("UTF-32LE", kOemCharset, text.data(), text.size(), 1,
                              reinterpret_cast<const char*>(&kQuestion), sizeof(kQuestion));
    std::wstring out;
    out.reserve(bytes.size() / 4);
    // Each group of four bytes is joined little-endian into one wchar_t; a trailing partial unit
    // is dropped.
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        uint32_t c = static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                     static_cast<uint8_t>(bytes[i + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 3])) << 24;
        out.push_back(static_cast<wchar_t>(c));
    }
    return out;
}

std::string WideToOem(std::wstring_view text) {
    std::string utf32;
    utf32.reserve(text.size() * 4);
    for (wchar_t c : text) {
        uint32_t v = static_cast<uint32_t>(c);
        // Each wide unit is written as four little-endian bytes, so the input length is always a
        // multiple of four.
        for (int i = 0; i < 4; ++i) utf32.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    return Iconv(kOemCharset, "UTF-32LE", utf32.data(), utf32.size(), 4, "?", 1);
}

bool IsNonAsciiUtf8(std::string_view text) {
    bool nonAscii = false;
    size_t i = 0;
    while (i < text.size()) {
        uint8_t b = static_cast<uint8_t>(text[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        nonAscii = true;
        if (b < 0xC0) return false;  // continuation byte outside a sequence
        // Continuation bytes per lead byte: one up to 0xDF, two up to 0xEF, three up to 0xF7, five
        // for 0xFC and 0xFD, and four for any other. Example: "é" encoded as C3 A9 has one
        // follower in range, so the text counts as non-ASCII UTF-8.
        size_t follow = b <= 0xDF ? 1 : b <= 0xEF ? 2 : b <= 0xF7 ? 3 : (b == 0xFC || b == 0xFD) ? 5 : 4;
        if (i + follow >= text.size()) return false;  // cut off by the end of the text
        for (size_t k = 1; k <= follow; ++k) {
            uint8_t c = static_cast<uint8_t>(text[i + k]);
            if (c < 0x80 || c > 0xBF) return false;
        }
        i += follow + 1;
    }
    // Pure ASCII text and empty text both give false.
    return nonAscii;
}

std::vector<std::wstring> SplitWide(std::wstring_view text, std::wstring_view separator) {
    std::vector<std::wstring> pieces;
    // An empty separator returns the whole text as one piece.
    if (separator.empty()) {
        pieces.emplace_back(text);
        return pieces;
    }
    size_t start = 0;
    while (true) {
        // Adjacent separators give empty pieces, and a trailing separator gives an empty last
        // piece: L"a,,b," split by L"," gives "a", "", "b", "".
        size_t pos = text.find(separator, start);
        if (pos == std::wstring_view::npos) {
            pieces.emplace_back(text.substr(start));
            break;
        }
        pieces.emplace_back(text.substr(start, pos - start));
        start = pos + separator.size();
    }
    return pieces;
}

int64_t GetFileByteSize(const std::wstring& path) {
    // Only a regular file has a byte size; a FIFO under the name is not waited on.
    std::FILE* file = win32::OpenRegularFileStream(WideToUtf8(path).c_str());
    if (!file) return 0;
    int64_t size = 0;
    if (fseeko(file, 0, SEEK_END) == 0)
        size = ftello(file);
    std::fclose(file);
    // A failed seek or a negative position reports 0.
    return size < 0 ? 0 : size;
}

}  // namespace mc
