// Record algorithms on hand-built records: cast check order, lookups, readable-name matching.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/type_registry.h"
#include "runtime/type_table.h"

// A module's table follows from its types' names: the order they are listed in changes nothing, and
// names compare as strcmp does (upper case first), so "_p_Zeta" comes before "_p_char".
struct zeta;
template <>
struct native_type<zeta> {
  static constexpr char name[] = "_p_Zeta";
  static constexpr char readable_name[] = "Zeta *";
};
static_assert(type_table<char, zeta>::index<zeta> == 0 && type_table<char, zeta>::index<char> == 1, "sorted by name");
static_assert(type_table<zeta, char>::index<zeta> == 0 && type_table<zeta, char>::index<char> == 1,
              "the same table whatever the listing order");

namespace {

type_record make_type(const char* name, const char* readable = nullptr) {
  return type_record{name, readable, nullptr, nullptr, nullptr, 0};
}

// Links the given links into owner's list in order, with consistent prev/next.
void chain(type_record* owner, std::vector<cast_link*> links) {
  owner->casts = nullptr;
  for (size_t i = links.size(); i-- > 0;) {
    links[i]->prev = nullptr;
    links[i]->next = owner->casts;
    if (owner->casts) owner->casts->prev = links[i];
    owner->casts = links[i];
  }
}

// Source names of owner's list, walking next; also checks every prev.
std::vector<std::string> order_of(const type_record* owner) {
  std::vector<std::string> names;
  const cast_link* previous = nullptr;
  for (const cast_link* link = owner->casts; link; link = link->next) {
    EXPECT_EQ(link->prev, previous) << "prev of " << link->type->name;
    names.push_back(link->type->name);
    previous = link;
  }
  return names;
}

class CastListTest : public ::testing::Test {
 protected:
  type_record owner = make_type("_p_Owner");
  type_record x = make_type("_p_X"), y = make_type("_p_Y"), z = make_type("_p_Z");
  cast_link lx{&x, nullptr, nullptr, nullptr}, ly{&y, nullptr, nullptr, nullptr}, lz{&z, nullptr, nullptr, nullptr};
  void SetUp() override { chain(&owner, {&lx, &ly, &lz}); }
};

TEST_F(CastListTest, NullTypeYieldsNull) { EXPECT_EQ(type_check("_p_X", nullptr), nullptr); }

TEST_F(CastListTest, MovesMatchToFrontKeepingLinksConsistent) {
  EXPECT_EQ(type_check("_p_Z", &owner), &lz);
  EXPECT_EQ(order_of(&owner), (std::vector<std::string>{"_p_Z", "_p_X", "_p_Y"}));
  EXPECT_EQ(type_check("_p_X", &owner), &lx);
  EXPECT_EQ(order_of(&owner), (std::vector<std::string>{"_p_X", "_p_Z", "_p_Y"}));
  EXPECT_EQ(type_check("_p_X", &owner), &lx);
  EXPECT_EQ(order_of(&owner), (std::vector<std::string>{"_p_X", "_p_Z", "_p_Y"}));
}

TEST_F(CastListTest, MiddleLinkMovesAndTailStaysLinked) {
  EXPECT_EQ(type_check("_p_Y", &owner), &ly);
  EXPECT_EQ(order_of(&owner), (std::vector<std::string>{"_p_Y", "_p_X", "_p_Z"}));
  EXPECT_EQ(lz.next, nullptr);
}

TEST_F(CastListTest, UnknownNameLeavesOrder) {
  EXPECT_EQ(type_check("_p_W", &owner), nullptr);
  EXPECT_EQ(type_check("", &owner), nullptr);
  EXPECT_EQ(order_of(&owner), (std::vector<std::string>{"_p_X", "_p_Y", "_p_Z"}));
}

void* add_eight(void* ptr, int* flag) {
  *flag = 7;
  return static_cast<char*>(ptr) + 8;
}

TEST(TypeCast, ConverterOrUnchanged) {
  char buffer[16];
  type_record source = make_type("_p_S");
  cast_link plain{&source, nullptr, nullptr, nullptr};
  cast_link adjusting{&source, add_eight, nullptr, nullptr};
  int flag = 0;
  EXPECT_EQ(type_cast(nullptr, buffer, &flag), buffer);
  EXPECT_EQ(type_cast(&plain, buffer, &flag), buffer);
  EXPECT_EQ(type_cast(&adjusting, buffer, &flag), buffer + 8);
  EXPECT_EQ(flag, 7);
}

TEST(BindTypeToClass, SelfLinkTerminatesAndIdenticalTypesFollow) {
  class_binding binding{Qnil, 0, nullptr, nullptr, 0};
  class_binding other{Qnil, 0, nullptr, nullptr, 0};
  type_record a = make_type("_p_A"), b = make_type("_p_B"), c = make_type("_p_C"), d = make_type("_p_D");
  cast_link a_links[] = {{&a, nullptr, nullptr, nullptr},
                         {&b, nullptr, nullptr, nullptr},
                         {&c, add_eight, nullptr, nullptr},
                         {&d, nullptr, nullptr, nullptr}};
  chain(&a, {&a_links[0], &a_links[1], &a_links[2], &a_links[3]});
  cast_link b_self{&b, nullptr, nullptr, nullptr};
  chain(&b, {&b_self});
  d.binding = &other;
  bind_type_to_class(&a, &binding);
  EXPECT_EQ(a.binding, &binding);
  EXPECT_EQ(b.binding, &binding);  // identical type, unbound: follows
  EXPECT_EQ(c.binding, nullptr);   // reached through a converter: not identical
  EXPECT_EQ(d.binding, &other);    // already bound: left alone
  bind_type_to_class(&a, &other);  // always rewrites the record itself
  EXPECT_EQ(a.binding, &other);
}

// A ring of modules built from sorted name lists.
struct test_module {
  std::vector<type_record> records;
  std::vector<type_record*> table;
  module_record module{};
  test_module(std::vector<std::pair<const char*, const char*>> names) {
    records.reserve(names.size());
    for (auto& n : names) records.push_back(make_type(n.first, n.second));
    for (auto& r : records) table.push_back(&r);
    table.push_back(nullptr);
    module = module_record{table.data(), records.size(), &module, nullptr, nullptr, nullptr};
  }
};

TEST(FindType, MangledNamesInOneModule) {
  test_module m({{"_p_TestIF", "TestIF *"}, {"_p_char", "char *"}});
  EXPECT_EQ(find_type_by_mangled_name(&m.module, &m.module, "_p_TestIF"), &m.records[0]);
  EXPECT_EQ(find_type_by_mangled_name(&m.module, &m.module, "_p_char"), &m.records[1]);
  for (const char* absent : {"", "_p_", "_p_TestIFX", "_p_chars", "_p_A", "~"}) {
    EXPECT_EQ(find_type_by_mangled_name(&m.module, &m.module, absent), nullptr) << absent;
  }
}

TEST(FindType, BinarySearchOverLargerTablesAndRings) {
  std::vector<std::string> names;
  for (int i = 0; i < 37; ++i) names.push_back("_p_T" + std::to_string(100 + i));
  std::vector<std::pair<const char*, const char*>> first, second;
  for (int i = 0; i < 37; ++i) (i % 2 ? first : second).push_back({names[i].c_str(), nullptr});
  test_module a(first), b(second);
  a.module.next = &b.module;
  b.module.next = &a.module;
  for (int i = 0; i < 37; ++i) {
    type_record* found = find_type_by_mangled_name(&a.module, &a.module, names[i].c_str());
    ASSERT_NE(found, nullptr) << names[i];
    EXPECT_STREQ(found->name, names[i].c_str());
  }
  // Searching from b's successor up to b skips b itself.
  EXPECT_EQ(find_type_by_mangled_name(b.module.next, &b.module, second[0].first), nullptr);
  EXPECT_EQ(find_type_by_mangled_name(&a.module, &a.module, "_p_T099"), nullptr);
  EXPECT_EQ(find_type_by_mangled_name(&a.module, &a.module, "_p_T999"), nullptr);
}

TEST(FindType, EmptyModuleAndNullEntryStopSearch) {
  test_module empty({});
  EXPECT_EQ(find_type_by_mangled_name(&empty.module, &empty.module, "_p_char"), nullptr);
  EXPECT_EQ(find_type(&empty.module, &empty.module, "char *"), nullptr);
  test_module holey({{"_p_a", nullptr}, {"_p_b", nullptr}, {"_p_c", nullptr}});
  holey.records[1].name = nullptr;  // the middle probe finds no name and gives up on this module
  EXPECT_EQ(find_type_by_mangled_name(&holey.module, &holey.module, "_p_c"), nullptr);
}

TEST(FindType, ReadableNameScan) {
  test_module m({{"_p_TestIF", "TestIF *"}, {"_p_char", "char *"}});
  EXPECT_EQ(find_type(&m.module, &m.module, "_p_char"), &m.records[1]);
  EXPECT_EQ(find_type(&m.module, &m.module, "char *"), &m.records[1]);
  EXPECT_EQ(find_type(&m.module, &m.module, "char*"), &m.records[1]);
  EXPECT_EQ(find_type(&m.module, &m.module, " TestIF *"), &m.records[0]);
  EXPECT_EQ(find_type(&m.module, &m.module, "TestIF * "), nullptr);
  EXPECT_EQ(find_type(&m.module, &m.module, "int *"), nullptr);
}

struct match_case {
  const char* list;
  const char* name;
  bool matches;
};

TEST(ReadableNameMatches, Alternatives) {
  const match_case cases[] = {
      {"char *", "char *", true}, {"char *", "char*", true},
      {"char *", "char", false},  {"a|b", "a", true},
      {"a|b", "b", true},         {"a|b", "a|b", false},
      {"a|b", "ab", false},       {"a|", "a", true},
      {"a|", "", false},          {"|a", "", true},
      {"a||b", "", true},         {"", "", false},
      {"", "a", false},           {"x *|const x *", "const x*", true},
      {"a  ", "a", false},        {"a", "a  ", false},
      {"  a", "a", true},         {"a", "   a", true},
  };
  for (const match_case& c : cases) {
    EXPECT_EQ(readable_name_matches(c.list, c.name), c.matches) << '"' << c.list << "\" vs \"" << c.name << '"';
  }
}

// Copies text into a heap block of exactly its size (NUL included) so ASan catches any read past it.
std::unique_ptr<char[]> exact(const char* text) {
  size_t n = std::strlen(text) + 1;
  std::unique_ptr<char[]> copy(new char[n]);
  memcpy(copy.get(), text, n);
  return copy;
}

int compare(const char* a, const char* b) {
  auto ca = exact(a), cb = exact(b);
  return compare_type_names(ca.get(), ca.get() + std::strlen(a), cb.get(), cb.get() + std::strlen(b));
}

TEST(CompareTypeNames, SpacesAndOrder) {
  EXPECT_EQ(compare("char *", "char*"), 0);
  EXPECT_EQ(compare("", ""), 0);
  EXPECT_LT(compare("a", "b"), 0);
  EXPECT_GT(compare("b", "a"), 0);
  EXPECT_NE(compare("ab", "a"), 0);
  EXPECT_NE(compare("a", "ab"), 0);
  EXPECT_EQ(compare("a   ", "a   "), 0);
  // Spaces skipped up to both ends meet the two NULs, which are equal.
  EXPECT_EQ(compare("a  ", "a "), 0);
  EXPECT_NE(compare("   ", ""), 0);
  EXPECT_EQ(compare("   ", "   "), 0);
  // Bytes compare as signed, so a high byte sorts before ASCII.
  EXPECT_LT(compare("\xe9", "a"), 0);
}

TEST(CompareTypeNames, RangesEndingAtSeparatorStayInside) {
  // Range one ends at the "|" of the same text, range two at its NUL: a skip that runs up to
  // the ends compares those two characters, and nothing beyond them is read.
  auto list = exact("x  |y");
  auto name = exact("x  ");
  EXPECT_GT(compare_type_names(list.get(), list.get() + 3, name.get(), name.get() + 3), 0);
  EXPECT_EQ(compare_type_names(list.get(), list.get() + 1, name.get(), name.get() + 1), 0);
  auto spaces = exact("  ");
  EXPECT_NE(compare_type_names(spaces.get(), spaces.get() + 2, name.get(), name.get() + 3), 0);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
