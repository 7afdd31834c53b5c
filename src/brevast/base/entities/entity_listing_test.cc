// Listing of the entity files from the registry: every enumeration under its
// joined name with its values, and no joined name twice in a package, the
// packages shared with other files included (a nested `Entity.Type` and a
// top-level `Entity_Type` would both be registered as `Entity_Type`).

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "brevast/base/schema_fill_testing.h"
#include "util/base/schema_codec/registry.h"

namespace velantra::brevast {
namespace {

namespace pb = google::protobuf;
using schema_codec::SchemaRegistry;

// Compares the descriptors of the schema files under this folder prefix with what the codec's
// start-up put in the global registry. List flattens a file into its enumerations and type names
// through the recursive CollectTypes, and Joined derives the registered form of a name on its own,
// so the registry is held against a second derivation. The first test covers names and values, the
// second the order of files, the third clashes of names within a package. The tests read shared
// global registries and change nothing in them.
constexpr std::string_view kEntityDir = "brevast/base/entities/";

// Needs a full name that starts with the package and a dot, as the cut goes by length alone. With
// package `velantra.brevast.nas` (20 characters), `velantra.brevast.nas.Entity.Type` is cut at 21
// and becomes `Entity_Type`.
std::string Joined(const std::string& full_name, const std::string& package) {
  std::string joined = full_name.substr(package.size() + 1);
  std::replace(joined.begin(), joined.end(), '.', '_');
  return joined;
}

// Messages go into the names beside the enumerations, because a message and a nested enumeration
// can also meet in one joined name.
void CollectTypes(const pb::Descriptor* m, std::vector<const pb::EnumDescriptor*>* enums,
                  std::vector<std::string>* names) {
  names->push_back(m->full_name());
  for (int i = 0; i < m->enum_type_count(); ++i) {
    enums->push_back(m->enum_type(i));
    names->push_back(m->enum_type(i)->full_name());
  }
  for (int i = 0; i < m->nested_type_count(); ++i) CollectTypes(m->nested_type(i), enums, names);
}

struct Listing {
  std::vector<const pb::EnumDescriptor*> enums;
  std::vector<std::string> names;  // full names of every message and enumeration
};

Listing List(const pb::FileDescriptor* f) {
  Listing l;
  for (int i = 0; i < f->enum_type_count(); ++i) {
    l.enums.push_back(f->enum_type(i));
    l.names.push_back(f->enum_type(i)->full_name());
  }
  for (int i = 0; i < f->message_type_count(); ++i) CollectTypes(f->message_type(i), &l.enums, &l.names);
  return l;
}

bool IsEntityFile(const pb::FileDescriptor* f) { return f->name().starts_with(kEntityDir); }

TEST(EntityListing, EveryEnumRegisteredUnderItsJoinedName) {
  const auto& registry = SchemaRegistry::Global();
  const auto& order = registry.enum_names();
  int entity_files = 0;
  for (const auto* file : schema_testing::LibraryFiles()) {
    ASSERT_NE(file, nullptr);
    if (!IsEntityFile(file)) continue;
    ++entity_files;
    SCOPED_TRACE(file->name());
    EXPECT_TRUE(file->package().starts_with("velantra.brevast.")) << file->package();
    for (const auto* e : List(file).enums) {
      const std::string joined = schema_codec::JoinedName(e);
      EXPECT_EQ(joined, file->package() + "." + Joined(e->full_name(), file->package()));
      const auto* table = registry.FindEnum(joined);
      ASSERT_NE(table, nullptr) << joined;
      // A lookup by name can't show a second registration, so the ordered list is counted.
      EXPECT_EQ(std::count(order.begin(), order.end(), joined), 1) << joined;
      // Equal sizes, with each declared name found below, mean that the table holds no name beyond
      // the declared ones.
      ASSERT_EQ(table->by_name.size(), static_cast<size_t>(e->value_count())) << joined;
      for (int i = 0; i < e->value_count(); ++i) {
        const auto it = table->by_name.find(e->value(i)->name());
        ASSERT_NE(it, table->by_name.end()) << joined << " " << e->value(i)->name();
        EXPECT_EQ(it->second, e->value(i)->number()) << joined << " " << e->value(i)->name();
      }
    }
  }
  // Every kind of source and the two shared files.
  EXPECT_EQ(entity_files, 35);
}

TEST(EntityListing, EachFileRegisteredAfterItsImports) {
  const auto& order = SchemaRegistry::Global().file_names();
  // A name that isn't registered gets the index order.size(), so an import missing from the
  // registry fails the `<` check below as well.
  const auto at = [&](const std::string& name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
  for (const auto* file : schema_testing::LibraryFiles()) {
    if (!IsEntityFile(file)) continue;
    SCOPED_TRACE(file->name());
    const auto self = at(file->name());
    ASSERT_LT(self, static_cast<std::ptrdiff_t>(order.size()));
    for (int i = 0; i < file->dependency_count(); ++i) {
      EXPECT_LT(at(file->dependency(i)->name()), self) << file->dependency(i)->name();
    }
  }
}

// Packages are shared across folders (NAS paths, cloud VMs, SAN records,
// the connectors' records), so the check runs over the whole library.
TEST(EntityListing, NoJoinedNameTwiceInAPackage) {
  std::map<std::string, std::map<std::string, std::string>> seen;  // package -> joined -> file
  std::set<std::string> entity_packages;
  for (const auto* file : schema_testing::LibraryFiles()) {
    if (IsEntityFile(file)) entity_packages.insert(file->package());
  }
  // A second pass, since entity_packages must be complete before files outside the folder can be
  // matched by package.
  for (const auto* file : schema_testing::LibraryFiles()) {
    if (!entity_packages.contains(file->package())) continue;
    for (const auto& name : List(file).names) {
      // emplace keeps the first entry, so on a clash it->second is the earlier file and the
      // message names both.
      const auto [it, added] = seen[file->package()].emplace(Joined(name, file->package()), file->name());
      EXPECT_TRUE(added) << file->package() << "." << it->first << " in " << file->name() << " and "
                         << it->second;
    }
  }
  // The shared packages and the files that share them.
  const struct {
    const char* package;
    std::set<std::string> files;
  } kShared[] = {
      {"velantra.brevast.nas", {"brevast/base/nas.proto", "brevast/base/entities/generic_nas.proto"}},
      {"velantra.brevast.cloud", {"brevast/base/cloud.proto", "brevast/base/entities/cloud.proto"}},
      {"velantra.brevast.san", {"brevast/base/san.proto", "brevast/base/entities/san_entity.proto"}},
      {"velantra.brevast.o365", {"brevast/connectors/o365/o365_additional.proto", "brevast/base/entities/o365.proto"}},
      {"velantra.brevast.kubernetes",
       {"brevast/connectors/kubernetes/kubernetes_api.proto", "brevast/base/entities/kubernetes.proto"}},
  };
  for (const auto& s : kShared) {
    SCOPED_TRACE(s.package);
    std::set<std::string> files;
    for (const auto* file : schema_testing::LibraryFiles()) {
      if (file->package() == s.package) files.insert(file->name());
    }
    // Checked as a subset: further files may join a shared package without breaking this.
    for (const auto& f : s.files) EXPECT_TRUE(files.contains(f)) << f;
  }
}

}  // namespace
}  // namespace velantra::brevast
