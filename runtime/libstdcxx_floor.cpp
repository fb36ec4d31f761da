// A hidden copy of the one libstdc++ function that GCC 11 and later make std::allocator call, so that the
// extension needs no GLIBCXX_3.4.29 (GCC 11's libstdc++) and loads beside the libstdc++ of older systems
// (Debian 11, Ubuntu 20.04, RHEL 8). libstdc++ itself stays shared: a static one pulls in a newer glibc.
#include <new>

namespace std {
__attribute__((visibility("hidden"))) void __throw_bad_array_new_length() { throw bad_array_new_length(); }
}  // namespace std
