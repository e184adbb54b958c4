// The GTK 3 backend.
#include "win32/backend/backend.h"

namespace win32::detail {

std::unique_ptr<Backend> MakeGtkBackend() { return nullptr; }

}  // namespace win32::detail
