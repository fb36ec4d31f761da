// SHA-256 of a file, for the identity of a velquin library that carries no GNU build-id.
#ifndef VELQUIN_BINDING_SHA256_H
#define VELQUIN_BINDING_SHA256_H

#include <array>

// Lower-case hex digest of the file at path, NUL-terminated; false when it cannot be read.
bool sha256_file_hex(const char* path, std::array<char, 65>& hex);

#endif
