# Removes the RUNPATH of each of the ELF files in FILES (a ;-list), whatever their architecture, with
# CMake's own ELF editor: the cross build's RUNPATH names this machine's build folder, which no shipped
# file may keep.
#   cmake -DFILES="a.so;b.so" -P tools/aarch64/drop_runpath.cmake
foreach(file IN LISTS FILES)
  file(RPATH_REMOVE FILE "${file}")
endforeach()
