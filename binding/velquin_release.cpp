// The binding compiles sizeof(TestIF) and the header's inline code into this extension, so another velquin
// release corrupts the heap even when every symbol resolves. The build records the library's identity (its
// GNU build-id, else the SHA-256 of its content: ext/velquinWrp/velquin_identity.rb); at load the
// libvelquin.so the process mapped is found with dl_iterate_phdr and compared with it.
#include "binding/velquin_release.h"

#include <link.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "binding/sha256.h"
#include "runtime/ruby_api.h"
// VELQUIN_BUILT_AGAINST, written by the build; empty where the stand-in is built into the extension.
#include "velquin_identity.h"

namespace {

struct loaded_library {
  std::array<char, 512> path{};
  std::array<char, 160> identity{};
  bool found = false;
};

bool is_velquin_library(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* base = slash ? slash + 1 : path;
  return std::strncmp(base, "libvelquin.so", 13) == 0;
}

// The NT_GNU_BUILD_ID note of a mapped object, as "build-id:<hex>"; false when it has none.
bool mapped_build_id(const dl_phdr_info* info, std::array<char, 160>& out) {
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_NOTE) continue;
    const char* at = reinterpret_cast<const char*>(info->dlpi_addr + segment.p_vaddr);
    const char* end = at + segment.p_memsz;
    while (at + sizeof(ElfW(Nhdr)) <= end) {
      ElfW(Nhdr) note;
      memcpy(&note, at, sizeof note);
      const char* name = at + sizeof note;
      const char* desc = name + ((note.n_namesz + 3) & ~3u);
      at = desc + ((note.n_descsz + 3) & ~3u);
      if (at > end) break;
      if (note.n_type != NT_GNU_BUILD_ID || note.n_namesz != 4 || std::memcmp(name, "GNU", 4) != 0) continue;
      const std::size_t prefix = std::strlen("build-id:");
      if (prefix + 2 * note.n_descsz >= out.size()) return false;
      memcpy(out.data(), "build-id:", prefix);
      for (ElfW(Word) b = 0; b < note.n_descsz; ++b) {
        snprintf(out.data() + prefix + 2 * b, 3, "%02x", static_cast<unsigned char>(desc[b]));
      }
      return true;
    }
  }
  return false;
}

int find_velquin(dl_phdr_info* info, std::size_t, void* data) {
  auto& library = *static_cast<loaded_library*>(data);
  if (!info->dlpi_name || !is_velquin_library(info->dlpi_name)) return 0;
  library.found = true;
  snprintf(library.path.data(), library.path.size(), "%s", info->dlpi_name);
  if (mapped_build_id(info, library.identity)) return 1;
  std::array<char, 65> digest{};
  if (sha256_file_hex(info->dlpi_name, digest)) {
    snprintf(library.identity.data(), library.identity.size(), "sha256:%s", digest.data());
  } else {
    snprintf(library.identity.data(), library.identity.size(), "unreadable");
  }
  return 1;
}

// The text of a mismatch, or an empty one when the loaded library is the one built against.
std::array<char, 2048> mismatch() {
  std::array<char, 2048> text{};
  if (VELQUIN_BUILT_AGAINST[0] == '\0') return text;  // the stand-in is part of this extension
  loaded_library library;
  dl_iterate_phdr(find_velquin, &library);
  if (!library.found || std::strcmp(library.identity.data(), VELQUIN_BUILT_AGAINST) == 0) return text;
  snprintf(text.data(), text.size(),
           "velquinWrp: the loaded %s (%s) is not the velquin release velquinWrp was built against (%s); "
           "velquinWrp holds that release's TestIF layout, so another one would corrupt memory. Rebuild "
           "velquinWrp against this velquin (a source gem: gem pristine velquinWrp; otherwise install the "
           "source gem with --with-velquin-dir naming it), or let the loader find the release it was built "
           "against. "
           "VELQUIN_ALLOW_OTHER_RELEASE=1 loads it anyway, for releases known to be compatible.",
           library.path.data(), library.identity.data(), VELQUIN_BUILT_AGAINST);
  return text;
}

}  // namespace

void check_velquin_release() {
  const std::array<char, 2048> text = mismatch();
  if (text[0] == '\0') return;
  const char* allow = std::getenv("VELQUIN_ALLOW_OTHER_RELEASE");
  if (allow && std::strcmp(allow, "1") == 0) {
    rb_warn("%s (loaded under VELQUIN_ALLOW_OTHER_RELEASE=1)", text.data());
    return;
  }
  rb_raise(rb_eLoadError, "%s", text.data());
}
