// libFuzzer target for the record algorithms: readable-name matching, range comparison and the
// move-to-front cast check, each on exact-size heap copies so ASan sees any read past a text; and the
// bounded walk of the module ring over ring shapes the input draws.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/ring_walk.h"
#include "runtime/type_registry.h"

namespace {

// Bounds keep one input's work small even for long inputs; the fuzzer explores through many inputs.
const std::size_t max_pieces = 64;
const std::size_t max_compared_pieces = 16;
const std::size_t max_queries = 256;

[[noreturn]] void violated(const char* what, int line) {
  fprintf(stderr, "type_registry_fuzz: violated at line %d: %s\n", line, what);
  abort();
}
#define CHECK(cond)                         \
  do {                                      \
    if (!(cond)) violated(#cond, __LINE__); \
  } while (0)

// n bytes plus one end byte in a heap block of exactly that size: any read beyond the end byte
// lands outside the block.
class exact_text {
 public:
  exact_text(const char* bytes, std::size_t n, char end) : data_(new char[n + 1]), size_(n) {
    if (n) memcpy(data_, bytes, n);
    data_[n] = end;
  }
  explicit exact_text(const std::string& s) : exact_text(s.data(), s.size(), '\0') {}
  ~exact_text() { delete[] data_; }
  exact_text(const exact_text&) = delete;
  exact_text& operator=(const exact_text&) = delete;
  exact_text(exact_text&& other) noexcept : data_(other.data_), size_(other.size_) { other.data_ = nullptr; }

  const char* begin() const { return data_; }
  const char* end() const { return data_ + size_; }  // the end byte: "|" or NUL

 private:
  char* data_;
  std::size_t size_;
};

struct piece {
  std::size_t start;
  std::size_t end;  // index of the "|" or of the final NUL
};

// Pieces of the text between "|"s, the last one ending at the text's end.
std::vector<piece> split_pieces(const std::string& text) {
  std::vector<piece> pieces;
  std::size_t start = 0;
  while (pieces.size() < max_pieces) {
    std::size_t bar = text.find('|', start);
    if (bar == std::string::npos) {
      pieces.push_back({start, text.size()});
      break;
    }
    pieces.push_back({start, bar});
    start = bar + 1;
  }
  return pieces;
}

std::string without_spaces(const char* first, const char* last) {
  std::string out;
  for (const char* p = first; p != last; ++p)
    if (*p != ' ') out.push_back(*p);
  return out;
}

bool ends_with_space(const std::string& s) { return !s.empty() && s.back() == ' '; }

int sign(int v) { return (v > 0) - (v < 0); }

// The alternatives a list offers: pieces between "|"s; an empty list, or the empty piece after a
// final "|", offers none.
std::vector<std::string> alternatives(const std::string& list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t bar = list.find('|', start);
    if (bar == std::string::npos) bar = list.size();
    out.push_back(list.substr(start, bar - start));
    start = bar + 1;
  }
  return out;
}

// A match needs an alternative equal to the name up to spaces; equal texts without trailing
// spaces always match (trailing spaces depend on the end characters, which are left open here).
void check_matching(const std::string& list, const std::string& name) {
  exact_text list_copy(list);
  exact_text name_copy(name);
  bool matched = readable_name_matches(list_copy.begin(), name_copy.begin());
  // The library sees texts up to their first NUL.
  std::string seen_list(list.c_str());
  std::string seen_name(name.c_str());
  std::string bare_name = without_spaces(seen_name.data(), seen_name.data() + seen_name.size());
  bool equal_up_to_spaces = false;
  bool plainly_equal = false;
  for (const std::string& alt : alternatives(seen_list)) {
    if (without_spaces(alt.data(), alt.data() + alt.size()) != bare_name) continue;
    equal_up_to_spaces = true;
    if (!ends_with_space(alt) && !ends_with_space(seen_name)) plainly_equal = true;
  }
  if (matched) CHECK(equal_up_to_spaces);
  if (plainly_equal) CHECK(matched);
}

void check_compare(const char* f1, const char* l1, const char* f2, const char* l2) {
  int forward = compare_type_names(f1, l1, f2, l2);
  int backward = compare_type_names(f2, l2, f1, l1);
  CHECK(sign(forward) == -sign(backward));
  if (forward == 0) CHECK(without_spaces(f1, l1) == without_spaces(f2, l2));
  CHECK(compare_type_names(f1, l1, f1, l1) == 0);
}

void fuzz_compare(const std::string& text, const std::vector<piece>& pieces) {
  // Every piece alone in a block that ends right at its "|" or NUL.
  std::vector<exact_text> alone;
  for (std::size_t i = 0; i < pieces.size() && i < max_compared_pieces; ++i)
    alone.emplace_back(text.data() + pieces[i].start, pieces[i].end - pieces[i].start,
                       pieces[i].end < text.size() ? '|' : '\0');
  for (const exact_text& a : alone)
    for (const exact_text& b : alone) check_compare(a.begin(), a.end(), b.begin(), b.end());

  // Ranges of the whole text that span several pieces, against each piece alone.
  exact_text whole(text);
  for (std::size_t i = 0; i < alone.size(); ++i) {
    const char* first = whole.begin() + pieces[i].start;
    const char* last = whole.begin() + pieces[i].end;
    for (const char* start : {whole.begin(), first, last})
      for (const exact_text& b : alone) check_compare(start, last, b.begin(), b.end());
    // The same bytes compare equal where they end alike; ending at NUL instead of "|" changes
    // the result only through trailing spaces.
    CHECK(compare_type_names(first, last, alone[i].begin(), alone[i].end()) == 0);
    std::string bytes(first, last);
    exact_text nul_ended(bytes.data(), bytes.size(), '\0');
    if (*last == '\0' || !ends_with_space(bytes))
      CHECK(compare_type_names(first, last, nul_ended.begin(), nul_ended.end()) == 0);
  }
}

void fuzz_matching(const std::string& text, const std::vector<piece>& pieces) {
  std::size_t newline = text.find('\n');
  if (newline != std::string::npos) {
    check_matching(text.substr(0, newline), text.substr(newline + 1));
    check_matching(text.substr(newline + 1), text.substr(0, newline));
  }
  check_matching(text, text);
  for (const piece& p : pieces) check_matching(text, text.substr(p.start, p.end - p.start));
}

// Walks the list checking prev/next and that it ends within the link count.
std::vector<cast_link*> walk(const type_record& owner, std::size_t link_count) {
  std::vector<cast_link*> order;
  cast_link* previous = nullptr;
  for (cast_link* link = owner.casts; link; link = link->next) {
    CHECK(order.size() < link_count);
    CHECK(link->prev == previous);
    order.push_back(link);
    previous = link;
  }
  return order;
}

void fuzz_type_check(const std::string& text, const std::vector<piece>& pieces) {
  std::vector<exact_text> names;
  for (const piece& p : pieces) names.emplace_back(text.substr(p.start, p.end - p.start));
  std::vector<type_record> sources(names.size());
  std::vector<cast_link> links(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) sources[i] = {names[i].begin(), nullptr, nullptr, nullptr, nullptr, 0};
  type_record owner = {"_p_Owner", nullptr, nullptr, nullptr, nullptr, 0};
  CHECK(type_check(names[0].begin(), &owner) == nullptr);  // an empty list finds nothing
  for (std::size_t i = links.size(); i-- > 0;) {
    links[i] = {&sources[i], nullptr, owner.casts, nullptr};
    if (owner.casts) owner.casts->prev = &links[i];
    owner.casts = &links[i];
  }

  // Queries: the pieces, the whole text and the empty name, chosen by the input's bytes.
  std::vector<exact_text> queries;
  for (const piece& p : pieces) queries.emplace_back(text.substr(p.start, p.end - p.start));
  queries.emplace_back(text);
  queries.emplace_back(std::string());

  std::vector<cast_link*> order = walk(owner, links.size());
  CHECK(order.size() == links.size());
  for (std::size_t i = 0; i < text.size() && i < max_queries; ++i) {
    const char* query = queries[static_cast<unsigned char>(text[i]) % queries.size()].begin();
    cast_link* expected = nullptr;
    for (cast_link* link : order)
      if (strcmp(link->type->name, query) == 0) {
        expected = link;
        break;
      }
    cast_link* found = type_check(query, &owner);
    CHECK(found == expected);
    std::vector<cast_link*> wanted;
    if (found) wanted.push_back(found);
    for (cast_link* link : order)
      if (link != found) wanted.push_back(link);
    order = walk(owner, links.size());
    // Same links, the found one first, the others in their old order.
    CHECK(order == wanted);
    if (found) CHECK(owner.casts == found && found->prev == nullptr);
    CHECK(order.back()->next == nullptr);
  }
  CHECK(type_check(queries[0].begin(), nullptr) == nullptr);
}

// Ring shapes: n records in one heap array (so ASan sees a read past it), each next drawn from the
// input as another record or null. The walk must end as the plain walk with a visited set ends.
const std::size_t max_small_ring = 48;

struct expected_walk {
  ring_shape shape;
  std::size_t modules;
  std::size_t last;      // index, or n when unused
  std::size_t repeated;  // index, or n when unused
  bool has_member;
};

// The ring inspector's walk, with a visited flag per record.
expected_walk reference_walk(const std::vector<module_record>& ring, std::size_t head, std::size_t member,
                             std::size_t limit) {
  std::size_t n = ring.size();
  auto index_of = [&](const module_record* m) { return m ? static_cast<std::size_t>(m - ring.data()) : n; };
  std::vector<bool> visited(n, false);
  bool has_member = false;
  std::size_t module = head;
  for (std::size_t count = 0;; ++count) {
    if (count == limit) return {RING_TOO_LONG, limit, n, n, false};
    visited[module] = true;
    if (module == member) has_member = true;
    std::size_t next = index_of(ring[module].next);
    if (next == head) return {RING_CLOSED, count + 1, n, n, has_member};
    if (next == n) return {RING_OPEN, count + 1, module, n, false};
    if (visited[next]) return {RING_LOOP, count + 1, module, next, false};
    module = next;
  }
}

void check_ring(const std::vector<module_record>& ring, std::size_t head, std::size_t member, std::size_t limit) {
  std::size_t n = ring.size();
  static const module_record outside = {nullptr, 0, nullptr, nullptr, nullptr, nullptr};
  const module_record* member_record = member < n ? &ring[member] : member == n ? &outside : nullptr;
  ring_walk walk =
      limit == ring_module_limit ? walk_ring(&ring[head], member_record) : walk_ring(&ring[head], member_record, limit);
  expected_walk want = reference_walk(ring, head, member, limit);
  auto at = [&](std::size_t i) { return i < n ? &ring[i] : nullptr; };
  CHECK(walk.shape == want.shape);
  CHECK(walk.modules == want.modules);
  CHECK(walk.last == at(want.last));
  CHECK(walk.repeated == at(want.repeated));
  if (walk.shape == RING_CLOSED) CHECK(walk.has_member == want.has_member);
}

std::size_t byte_at(const std::uint8_t* data, std::size_t size, std::size_t i, std::size_t fallback) {
  return i < size ? data[i] : fallback;
}

void fuzz_ring_walk(const std::uint8_t* data, std::size_t size) {
  CHECK(walk_ring(nullptr, nullptr).shape == RING_NO_HEAD);
  std::size_t flags = byte_at(data, size, 0, 0);
  std::size_t n;
  if (flags & 0x80) {
    // A long ring around the shared bound: a chain that closes, ends or loops back near its end.
    n = ring_module_limit - 3 + byte_at(data, size, 1, 0) % 6;
  } else {
    n = 1 + flags % max_small_ring;
  }
  std::vector<module_record> ring(n, module_record{nullptr, 0, nullptr, nullptr, nullptr, nullptr});
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t pick = byte_at(data, size, 4 + i, (i + 1) % n);
    if (flags & 0x80) {
      // Only the last few records vary; the others form the chain.
      pick = i + 8 < n ? i + 1 : (i + 1 + byte_at(data, size, 4 + (n - i), 0)) % (n + 1);
    } else {
      pick %= n + 1;
    }
    ring[i].next = pick < n ? &ring[pick] : nullptr;
  }
  std::size_t head = byte_at(data, size, 2, 0) % n;
  if (flags & 0x80) head = 0;
  std::size_t member = byte_at(data, size, 3, 0) % (n + 2);  // n: a record outside the ring, n + 1: null
  std::size_t limits[] = {ring_module_limit, byte_at(data, size, 1, 0) % 64, n, n - 1, n + 1};
  for (std::size_t limit : limits) {
    check_ring(ring, head, member, limit);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<piece> pieces = split_pieces(text);
  fuzz_matching(text, pieces);
  fuzz_compare(text, pieces);
  fuzz_type_check(text, pieces);
  fuzz_ring_walk(data, size);
  return 0;
}
