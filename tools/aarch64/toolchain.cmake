# Cross build for 64-bit ARM Linux against the cached arm64 Debian root (tools/aarch64/root.sh):
#   cmake -DCMAKE_TOOLCHAIN_FILE=tools/aarch64/toolchain.cmake [-DVELQUIN_AARCH64_ROOT=/path/to/root] ...
# The compiler and C library are Debian's cross toolchain; Ruby, its headers and GoogleTest are the root's.
# The root's Ruby answers the build's queries under emulation, and its paths are read inside the root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

if(NOT VELQUIN_AARCH64_ROOT)
  set(VELQUIN_AARCH64_ROOT "$ENV{VELQUIN_AARCH64_ROOT}")
endif()
if(NOT VELQUIN_AARCH64_ROOT)
  set(VELQUIN_AARCH64_ROOT /var/cache/velquinWrp/arm64-bookworm)
endif()
set(VELQUIN_AARCH64_ROOT "${VELQUIN_AARCH64_ROOT}" CACHE PATH "The arm64 root the build links against and runs in")
# try_compile projects see the root too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELQUIN_AARCH64_ROOT)

# The paths the root's Ruby reports (rubyhdrdir, libdir) are inside the root.
set(VELQUIN_RUBY_SYSROOT "${VELQUIN_AARCH64_ROOT}")
set(RUBY_EXECUTABLE "${CMAKE_CURRENT_LIST_DIR}/ruby" CACHE FILEPATH "Ruby interpreter to build for" FORCE)
# Test executables run in the root too.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/run")

set(CMAKE_FIND_ROOT_PATH "${VELQUIN_AARCH64_ROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# libruby's own dependencies (libgmp, libz, libcrypt) are found in the root when a program links it.
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,-rpath-link,${VELQUIN_AARCH64_ROOT}/usr/lib/aarch64-linux-gnu")
string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT " -Wl,-rpath-link,${VELQUIN_AARCH64_ROOT}/usr/lib/aarch64-linux-gnu")
string(APPEND CMAKE_MODULE_LINKER_FLAGS_INIT " -Wl,-rpath-link,${VELQUIN_AARCH64_ROOT}/usr/lib/aarch64-linux-gnu")
