#pragma once
// Small pieces of the local (AF_UNIX) stream sockets our processes talk over.
#include <sys/un.h>

#include <cstddef>
#include <string>

namespace win32 {

// The address of the socket file at path; false for an empty path or one too long for it.
bool MakeLocalAddress(const std::string& path, sockaddr_un& addr);

// Sends all n bytes, again after an interruption, without SIGPIPE when the peer has gone;
// false on an error or when nothing more can be sent.
bool SendAllBytes(int fd, const void* bytes, std::size_t n);

}  // namespace win32
