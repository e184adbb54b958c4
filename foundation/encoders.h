#pragma once
// MD5 (RFC 1321) with hexadecimal output, Base64 (RFC 4648, standard alphabet, no line
// breaks) and the joining of form fields into a POST body.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

struct MD5_CTX {
  std::uint32_t state[4];
  std::uint32_t count[2];  // bit count, low word first
  unsigned char buffer[64];
};

void MD5Init(MD5_CTX* context);
void MD5Update(MD5_CTX* context, const unsigned char* input, unsigned int length);
void MD5Final(unsigned char digest[16], MD5_CTX* context);

// 32 hexadecimal digits of the MD5 of the bytes up to the NUL; small letters unless
// lowerCase is 0.
std::string MD5Hex(const char* bytes, int lowerCase);
// The text in the OEM code page (UTF-8 here), hashed, the digits widened.
std::wstring MD5HexOfText(const wchar_t* text, int lowerCase);

class CBase64Ex {
 public:
  CBase64Ex();
  virtual ~CBase64Ex();
  CBase64Ex(const CBase64Ex&) = delete;
  CBase64Ex& operator=(const CBase64Ex&) = delete;

  std::string Encode(const unsigned char* bytes, std::uint32_t length);
  std::wstring EncodeW(const unsigned char* bytes, std::uint32_t length);
  // Base64 text back to bytes: CR, LF, tab and blanks are skipped, '=' fill only at the
  // end. False for any other character, a broken length or no text at all.
  static bool Decode(std::string_view text, std::string& bytes);

 private:
  wchar_t* buffer_ = nullptr;  // spare 260-character buffer the encoders do not use
  std::uint32_t capacity_ = 0;
};

// key=value pairs in key order joined by "&"; nothing is escaped.
std::string JoinRequestParams(const std::map<std::string, std::string>& fields);
