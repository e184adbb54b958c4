// The foundation library; its parts live in the files beside this one.
namespace foundation {
int LibraryVersion() { return 1; }
}  // namespace foundation
