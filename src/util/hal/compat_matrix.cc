/*
 * Builds a table with one row per hardware model from a compact list of row groups. A group gives
 * the model names, a constraint for the versions to leave out and a kind that selects the list of
 * compatible models; Build expands it into one protobuf row per name. The two public name groups
 * feed those model lists, and the table and both groups are made on first use and then kept.
 * Lookups scan the finished rows.
 */
#include "util/hal/compat_matrix.h"

#include <utility>

#include "util/hal/product_models.h"
#include "util/hal/release_versions.h"
#include "util/utils/err.h"
#include "util/utils/text_util.h"

namespace velantra::hal {
namespace {

using Strs = std::vector<std::string>;

std::string P(int32_t id) { return GetProductModelName(id); }
// Keeps the order of the ids, which becomes the order of the names in the rows and groups.
Strs Ps(std::initializer_list<int32_t> ids) {
  Strs out;
  for (int32_t id : ids) out.push_back(P(id));
  return out;
}
// Joins the lists in order and keeps repeats. The public groups remove duplicates themselves
// afterwards, while the lists in Build do not.
Strs Cat(std::initializer_list<Strs> parts) {
  Strs out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Strs kHwCompatGroup_Intel = {"R1208WF", "R2208WFN7"};
const Strs kHwCompatGroup_Dell = {"PowerEdgeR740XdH4",  "PowerEdgeR740XdH8", "PowerEdgeR740XdH12",
                                  "PowerEdgeR740XdH16", "PowerEdgeC6420H8",  "PowerEdgeC6420H12",
                                  "PowerEdgeR640"};
// These 24 names plus the 49 of the appliance group make the 73 models of a UCS row. A name added
// to a vendor group therefore lengthens the list of each row that uses the group, and
// HwCompatGroupAll as well.
const Strs kHwCompatGroup_Ucs = {
    "UCS-C240",      "UCS-C240H4",     "UCS-C240H10",    "UCS-C240M5H4",   "UCS-C240M5H8",
    "UCS-C240M5H10", "UCS-C240M5H12",  "UCS-C240M5H14",  "UCS-C240M5H16",  "UCS-C240M6H4",
    "UCS-C240M6H8",  "UCS-C240M6H12",  "UCS-C240M6H18",  "UCS-C220M5H4",   "UCS-C220M5H8",
    "UCS-C220M5H12", "UCS-C220M5SN",   "UCS-C220M5SN8",  "UCS-C220M6SN7",  "UCS-C220M6SN15",
    "UCS-X210CM6SN15", "UCS-S3260M5",  "UCS-S3260M5H14", "UCS-S3260M5H16"};
const Strs kHwCompatGroup_Fujitsu = {"Primergy-Rx2540M5H8", "Primergy-Rx2540M5H4"};
const Strs kHwCompatGroup_Lenovo = {"ThinkSystemSR650H4", "ThinkSystemSR650H8", "ThinkSystemSR645H8",
                                    "ThinkSystemSR645H12"};
const Strs kHwCompatGroup_Supermicro = {"SuperServer1029U-TN12RVN7", "Supermicro6029PE1CR12L"};
const Strs kHwCompatGroup_Hp = {
    "ProliantGen9",           "ProliantDl360Gen10SN3",    "ProliantDl360Gen10SN6",
    "ProliantDl360Gen10SN7",  "ProliantDl360Gen10PlusSN3", "ProliantDl360Gen10PlusSN7",
    "ProliantDl360Gen10PlusSN15", "ProliantDl380Gen10H4", "ProliantDl380Gen10H8",
    "ProliantDl380Gen10H12",  "ProliantDl380Gen10H14",    "ProliantDl380Gen10SN3",
    "ProliantDl380Gen10PlusH4", "ProliantDl380Gen10PlusH8", "ProliantDl380Gen10PlusH12",
    "ProliantDl380Gen10PlusH14", "ProliantDl360Gen10H4",  "ProliantDl360Gen10H8",
    "ProliantDl360Gen10H12",  "ApolloR2200Gen10H4",       "ApolloR2200Gen10H8",
    "ApolloR2200Gen10H12",    "Apollo4510Gen10",          "Apollo4510Gen10H12",
    "Apollo4510Gen10H14",     "Apollo4200Gen10H4",        "Apollo4200Gen10H8",
    "Apollo4200Gen10H12",     "Apollo4200Gen10H16"};
// Used twice: as part of the appliance group, and again by the kind that appends the editions to
// the full list.
const Strs kHwCompatGroup_VE = {"Dezozoz Idizave on Kvm", "Dezozoz Idizave on Ahv",
                                "Dezozoz Idizave 8TB", "Dezozoz Idizave 16TB",
                                "Dezozoz Idizave Hyperv"};
const Strs kHwCompatGroup_Generic = {"General Storage Node", "Dense Storage Node", "All Flash Node"};

// Selects the models a row lists. With 119 names in the full group, the kinds built on it give
// 119, 124, 123 and 120 entries. kApplianceAnd gives 49 plus the size of its vendor group, and
// kNone gives an empty list.
enum class Kind { kNone, kAll, kAllAndEditions, kAllAndFourEditions, kAllAnd16TB, kApplianceAnd };

// Rows of one kind and one constraint ("" for every version); `vendor` for
// the appliance-and-vendor kind; `appended` versions follow the list.
struct RowGroup {
  Kind kind;
  std::string constraint;
  Strs names;
  // Must be set for kApplianceAnd, where Build dereferences it; the other kinds leave it null and
  // never read it. It points at one of the constants above, which outlive the groups.
  const Strs* vendor = nullptr;
  Strs appended = {};
};

// The constraint names the versions to drop, not those to keep. For "UCS" it is ">=1.0, <2.7", so
// 2.7 is the first release left, and the two appended strings follow at the end. An empty
// constraint returns the full list at once and ignores any appended versions.
Strs VersionsFor(const std::string& constraint, const Strs& appended) {
  if (constraint.empty()) return kAllVersionStrings;
  auto [selected, err] = getVersions(constraint);
  // Our own constants: a malformed one is a fault of this table.
  if (err) throw utils::FatalStop(err.text());
  Strs out = copyStrs(getAllVersionsExcept(selected));
  out.insert(out.end(), appended.begin(), appended.end());
  return out;
}

std::vector<HardwareCompatibility> Build() {
  const Strs ucsExtra = {"2.8.1_UCS", "3.1_ucs"};
  const Strs& all = HwCompatGroupAll();
  // A name may appear in one group only, since the lookup returns the first matching row and a
  // second one would never be found. A group's upper bound excludes that version when written with
  // <= and keeps it when written with <, so "<=6.5" and "<6.5" treat 6.5 itself differently.
  const std::vector<RowGroup> groups = {
      {Kind::kNone, "", Cat({{"MicroCloudType1", "Ivybridge"}, Ps({7})})},
      {Kind::kNone, ">=1.0, < 1.2", {"Haswell"}},
      {Kind::kNone, ">=1.0, <2.7", {"UCS"}, nullptr, ucsExtra},
      {Kind::kNone, ">=1.0, <6.1.1", {"Sky9240Cra"}},
      {Kind::kNone, ">=1.0, <7.1", Ps({329})},
      {Kind::kNone, ">=1.0, <4.0", Ps({5})},
      {Kind::kNone, ">=1.0, <4.1", Ps({14})},
      {Kind::kNone, ">=1.0, <6.5", Ps({63, 61, 60, 62, 57})},
      {Kind::kNone, ">=1.0, <6.5.1", Ps({67, 68})},
      {Kind::kNone, ">=1.0, <6.6", Ps({301, 302})},
      {Kind::kNone, ">=1.0, <6.7", Ps({307})},
      {Kind::kNone, ">=1.0, <3.5", Ps({100})},
      {Kind::kNone, ">=1.0, <3.7", Ps({104, 101})},
      {Kind::kNone, ">=1.0, <4.2.1", Ps({103})},
      {Kind::kNone, ">=1.0, <5.0.1", Ps({106})},
      {Kind::kNone, ">=1.0, <5.0.2", Ps({102})},
      {Kind::kNone, ">=1.0, <=4.1", Ps({105})},
      {Kind::kNone, ">=1.0, <=6.3", Ps({112, 113})},
      {Kind::kNone, ">=1.0, <=6.5", Ps({115, 114})},
      {Kind::kNone, ">=1.0, <=6.6", Ps({116, 117, 118, 119})},
      {Kind::kNone, ">=1.0, <=6.7", Ps({121})},
      {Kind::kNone, ">=1.0, <=6.8", Ps({122})},
      {Kind::kNone, ">=1.0, <=6.8.1", Ps({123})},
      {Kind::kAll, "", Ps({2})},
      {Kind::kAll, ">=1.0, < 1.2", Ps({3})},
      {Kind::kAll, ">=1.0, <3.7", Ps({1, 4})},
      {Kind::kAll, ">=1.0, <4.1", Ps({9, 10, 11, 12, 16, 13})},
      {Kind::kAll, ">=1.0, <6.1.1", Ps({34, 35, 29, 30, 31, 36, 37, 38, 44, 45, 46, 47})},
      {Kind::kAll, ">=1.0, <6.4", Ps({43, 48, 49, 50, 51, 52})},
      {Kind::kAll, ">=1.0, <6.5", Ps({54, 55})},
      {Kind::kAll, ">=1.0, <6.5.1", Ps({86, 94, 95, 96, 97, 98, 65, 64})},
      {Kind::kAll, ">=1.0, <7.1", Ps({326, 327, 328})},
      {Kind::kAllAndEditions, ">=1.0, <6.5", Ps({58})},
      {Kind::kAllAndEditions, ">=1.0, <6.5.1", Ps({74})},
      {Kind::kAllAndEditions, ">=1.0, <6.6", Ps({311})},
      {Kind::kAllAndFourEditions, ">=1.0, <6.1", Ps({107})},
      {Kind::kAllAndFourEditions, ">=1.0, <=6.1", Ps({109, 110})},
      {Kind::kAllAndFourEditions, ">=1.0, <6.7", Ps({120})},
      {Kind::kAllAnd16TB, ">=1.0, <6.1", Ps({108})},
      {Kind::kApplianceAnd, ">=1.0, <2.7", Cat({{"UCS-C240"}, Ps({6, 18})}), &kHwCompatGroup_Ucs,
       ucsExtra},
      {Kind::kApplianceAnd, ">=1.0, <6.0", Ps({21, 22}), &kHwCompatGroup_Ucs},
      {Kind::kApplianceAnd, ">=1.0, <6.1", Ps({25, 70, 82}), &kHwCompatGroup_Ucs},
      {Kind::kApplianceAnd, ">=1.0, <6.2", Ps({71, 32, 33}), &kHwCompatGroup_Ucs},
      {Kind::kApplianceAnd, ">=1.0, <6.4", Ps({56}), &kHwCompatGroup_Ucs},
      {Kind::kApplianceAnd, ">=1.0, <6.5.1", Ps({85}), &kHwCompatGroup_Ucs},
      {Kind::kApplianceAnd, ">=1.0, <6.6",
       Ps({87, 88, 89, 90, 312, 313, 314, 315, 320, 321, 303}), &kHwCompatGroup_Ucs},
      {Kind::kApplianceAnd, ">=1.0, <3.7", Ps({8}), &kHwCompatGroup_Hp},
      {Kind::kApplianceAnd, ">=1.0, <5.0.2", Ps({19, 20}), &kHwCompatGroup_Hp},
      {Kind::kApplianceAnd, ">=1.0, <6.1", Ps({26, 39}), &kHwCompatGroup_Hp},
      {Kind::kApplianceAnd, ">=1.0, <6.2", Ps({80, 23, 24}), &kHwCompatGroup_Hp},
      {Kind::kApplianceAnd, ">=1.0, <6.5.1", Ps({69, 72, 75, 92, 77, 78, 79, 76}),
       &kHwCompatGroup_Hp},
      {Kind::kApplianceAnd, ">=1.0, <6.6",
       Ps({318, 319, 308, 304, 305, 306, 300, 322, 323, 324, 325}), &kHwCompatGroup_Hp},
      {Kind::kApplianceAnd, ">=1.0, <6.6.0", Ps({93, 99}), &kHwCompatGroup_Hp},
      {Kind::kApplianceAnd, ">=1.0, <6.1", Ps({27, 28}), &kHwCompatGroup_Dell},
      {Kind::kApplianceAnd, ">=1.0, <6.3", Ps({40, 41}), &kHwCompatGroup_Dell},
      {Kind::kApplianceAnd, ">=1.0, <6.4", Ps({42}), &kHwCompatGroup_Dell},
      {Kind::kApplianceAnd, ">=1.0, <6.6", Ps({309, 310}), &kHwCompatGroup_Dell},
      {Kind::kApplianceAnd, ">=1.0, <6.4", Ps({53}), &kHwCompatGroup_Intel},
      {Kind::kApplianceAnd, ">=1.0, <6.6", Ps({73}), &kHwCompatGroup_Intel},
      {Kind::kApplianceAnd, ">=1.0, <6.5", Ps({59}), &kHwCompatGroup_Fujitsu},
      {Kind::kApplianceAnd, ">=1.0, <6.5.1", Ps({66}), &kHwCompatGroup_Fujitsu},
      {Kind::kApplianceAnd, ">=1.0, <6.5.1", Ps({83, 84}), &kHwCompatGroup_Lenovo},
      {Kind::kApplianceAnd, ">=1.0, <6.6", Ps({316, 317}), &kHwCompatGroup_Lenovo},
      {Kind::kApplianceAnd, ">=1.0, <6.5.1", Ps({81, 91}), &kHwCompatGroup_Supermicro},
  };
  std::vector<HardwareCompatibility> rows;
  for (const auto& g : groups) {
    // Worked out once per group, as its rows differ only in the model name.
    const Strs versions = VersionsFor(g.constraint, g.appended);
    Strs models;
    switch (g.kind) {
      case Kind::kNone:
        // The list stays empty. The 37 rows of this kind are the models that HwCompatGroupAll does
        // not hold.
        break;
      case Kind::kAll:
        models = all;
        break;
      case Kind::kAllAndEditions:
        // The full list already holds the five editions, so each of them appears twice in these
        // rows: 119 + 5 = 124 entries.
        models = Cat({all, kHwCompatGroup_VE});
        break;
      case Kind::kAllAndFourEditions:
        // Appends each edition except "Dezozoz Idizave 16TB", giving 119 + 4 = 123 entries.
        models = Cat({all, {"Dezozoz Idizave on Ahv", "Dezozoz Idizave on Kvm",
                            "Dezozoz Idizave 8TB", "Dezozoz Idizave Hyperv"}});
        break;
      case Kind::kAllAnd16TB:
        models = Cat({all, {"Dezozoz Idizave 16TB"}});
        break;
      case Kind::kApplianceAnd:
        // Starts from the appliance group rather than the full one, so a row of one vendor does
        // not list the models of another.
        models = Cat({HwCompatGroupAppliance(), *g.vendor});
        break;
    }
    for (const auto& name : g.names) {
      HardwareCompatibility row;
      row.set_hardware_model(name);
      for (const auto& v : versions) row.add_compatible_versions_vec(v);
      for (const auto& m : models) row.add_compatible_hardware_models_vec(m);
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

}  // namespace

// The order of the parts is the order of the result, beginning with product model 43 and ending
// with the generic names. The object is never deleted, so the returned reference stays valid until
// the program ends. The first call must come after the constants above are initialised, which
// rules out calls from static initialisers in other source files.
const std::vector<std::string>& HwCompatGroupAppliance() {
  static const auto* kGroup = new Strs(utils::RemoveDuplicateStrings(
      Cat({Ps({43, 48, 49, 50, 51, 52, 64}), Ps({36, 37, 38, 44, 45, 46, 47, 65}),
           Ps({54, 29, 30, 31, 86, 55}), Ps({94, 95, 96, 97, 98}), Ps({13}),
           Ps({1, 2, 3, 34, 4, 9, 10, 11, 12, 16, 35}), Cat({{"Compute Node"}, Ps({74, 311})}),
           kHwCompatGroup_VE, kHwCompatGroup_Generic})));
  return *kGroup;
}

// Calls HwCompatGroupAppliance, which must not call back into this function while either list is
// being built. The sizes add up as 2 + 49 + 7 + 24 + 2 + 4 + 2 + 29 = 119, so any name added to a
// part changes the total the rows are built from.
const std::vector<std::string>& HwCompatGroupAll() {
  static const auto* kGroup = new Strs(utils::RemoveDuplicateStrings(
      Cat({kHwCompatGroup_Intel, HwCompatGroupAppliance(), kHwCompatGroup_Dell, kHwCompatGroup_Ucs,
           kHwCompatGroup_Fujitsu, kHwCompatGroup_Lenovo, kHwCompatGroup_Supermicro,
           kHwCompatGroup_Hp})));
  return *kGroup;
}

const std::vector<HardwareCompatibility>& AllHardwareCompatibilities() {
  static const auto* kRows = new std::vector<HardwareCompatibility>(Build());
  return *kRows;
}

// Compares the whole name, case included, and scans the rows from the front. The pointer leads
// into the table that is kept for the life of the program, so callers must not delete it; it is
// null when no row has the name.
const HardwareCompatibility* GetHardwareCompatibility(const std::string& hardware_model) {
  for (const auto& row : AllHardwareCompatibilities()) {
    if (row.hardware_model() == hardware_model) return &row;
  }
  return nullptr;
}

}  // namespace velantra::hal
