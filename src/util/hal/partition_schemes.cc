/*
 * Holds the tables that say how a disk is partitioned on each hardware model, and picks the entry
 * for a given disk. Partition definitions are copied into schemes, and sets map a disk type to an
 * ordered list of pointers to those schemes. ChooseDiskPartitionScheme takes a set, finds the list
 * for the disk type and selects by slot or capacity, returning an adjusted copy. The constants are
 * initialized from top to bottom, so a definition must stand above those that copy it. Sets read
 * from JSON point to schemes held by the caller instead of to these constants.
 */
#include "util/hal/partition_schemes.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "util/utils/json_fields.h"

namespace velantra::hal {
namespace {

// Only label and size vary between the definitions; type and file system are the same for all of
// them.
PartitionDef Part(std::string label, int64_t size_mib) {
  return {.Label = std::move(label), .Size = size_mib, .Type = "primary", .FsType = "ext4"};
}

// Decimal slot names from `first` to `last`.
std::vector<std::string> Range(int first, int last) {
  // Both ends are included: Range(4, 22) gives 19 names, "4" to "22". With first above last the
  // result is empty. The names have no leading zeros, which matters because slots are later
  // compared as text.
  std::vector<std::string> out;
  for (int i = first; i <= last; ++i) out.push_back(std::to_string(i));
  return out;
}

// Keeps the order of the pieces and does not remove duplicates: {"2"} joined with Range(6, 11)
// gives seven names, "2" and then "6" to "11".
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> pieces) {
  std::vector<std::string> out;
  for (const auto& p : pieces) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Leaving both bounds at 0 marks a scheme as having no capacity condition, and the chooser then
// goes by slot. The designated initializers must follow the order in which the struct declares its
// members, or the code does not compile.
DiskPartitionScheme Scheme(std::vector<std::string> slots, std::vector<int64_t> raid,
                           std::vector<PartitionDef> parts, uint64_t min_bytes = 0,
                           uint64_t max_bytes = 0) {
  return {.Start = 1,
          .DiskLabel = "gpt",
          .Slots = std::move(slots),
          .MinCapacity = min_bytes,
          .MaxCapacity = max_bytes,
          .RaidParts = std::move(raid),
          .Partitions = std::move(parts)};
}

// Needed wherever only a lower bound is meant: with a lower bound set and the upper one left at 0,
// the chooser's test "capacity below maximum" could not hold for any disk.
constexpr uint64_t kNoUpperBound = std::numeric_limits<uint64_t>::max();
// The chooser recognizes the homedata partition by this text alone, so every size variant has to
// be built with the same constant.
constexpr char kHomedataLabel[] = "vltq-homedata";

}  // namespace

// The size -1 is a marker, not a length. The data partition stands last in each scheme's partition
// list below.
const PartitionDef kDefaultDataPartitionDef = Part("vltq-data", -1);
// 65 GiB, as 65 * 1024 = 66560; the virtual variant below has 10 GiB.
const PartitionDef kDefaultScratchPartitionDef = Part("vltq-scratch", 66560);
const PartitionDef kDefaultVirtualScratchPartitionDef = Part("vltq-scratch", 10240);
// The four homedata variants have 21, 100, 200 and 50 GiB in the order given here, and differ in
// nothing else.
const PartitionDef kDefaultHomedataPartitionDef = Part(kHomedataLabel, 21504);
const PartitionDef kHomedataType2PartitionDef = Part(kHomedataLabel, 102400);
const PartitionDef kHomedataType3PartitionDef = Part(kHomedataLabel, 204800);
const PartitionDef kHomedataType4PartitionDef = Part(kHomedataLabel, 51200);

namespace {
const PartitionDef& kData = kDefaultDataPartitionDef;
const PartitionDef& kScratch = kDefaultScratchPartitionDef;
// These lists hold copies made during initialization, so they must come after the definitions
// above and before the schemes that copy them in turn.
const std::vector<PartitionDef> kDataOnly = {kData};
const std::vector<PartitionDef> kScratchData = {kScratch, kData};
const std::vector<PartitionDef> kHome51200Data = {kHomedataType4PartitionDef, kData};
const std::vector<PartitionDef> kHome204800Data = {kHomedataType3PartitionDef, kData};
}  // namespace

// Slots, RAID partitions, partitions, capacity bounds.
const DiskPartitionScheme kGenericDataDiskPartitionScheme = Scheme({}, {}, kDataOnly);
// With neither slots nor bounds a scheme can never match in a list of several. It works only as
// the sole entry of its list, which the chooser returns without a check.
const DiskPartitionScheme kGenericDataAndScratchDiskPartitionScheme = Scheme({}, {}, kScratchData);
const DiskPartitionScheme kDefaultHddType1DiskPartitionScheme =
    Scheme({"1", "2", "3"}, {}, kScratchData);
const DiskPartitionScheme kDefaultHddType2DiskPartitionScheme = Scheme(Range(4, 22), {}, kDataOnly);
// Has the smaller 10 GiB scratch partition and no slots, so it too must be the only entry of its
// list.
const DiskPartitionScheme kDefaultHddType3DiskPartitionScheme =
    Scheme({}, {}, {kDefaultVirtualScratchPartitionDef, kData});
// Equal in content to type 1 but a separate object, so a change to one does not reach the sets
// that use the other.
const DiskPartitionScheme kDefaultHddType4DiskPartitionScheme =
    Scheme({"1", "2", "3"}, {}, kScratchData);
const DiskPartitionScheme kDefaultHddType5DiskPartitionScheme =
    Scheme({"2", "3", "4"}, {}, kScratchData);
// Lists both partitions, 1 and 2, as RAID partitions. As an HDD scheme it keeps them, since the
// chooser rewrites RaidParts only for the SSD disk types.
const DiskPartitionScheme kDefaultHddType6DiskPartitionScheme =
    Scheme({"3", "4"}, {1, 2}, kScratchData);
const DiskPartitionScheme kDefaultHddType7DiskPartitionScheme = Scheme(Range(6, 24), {}, kDataOnly);
// Covers 39 + 11 = 50 slots. The gaps, 1 to 3 and 43 to 45, are the slots of type 12, which shares
// a list with this one and adds a scratch partition.
const DiskPartitionScheme kDefaultHddType8DiskPartitionScheme =
    Scheme(Join({Range(4, 42), Range(46, 56)}), {}, kDataOnly);
const DiskPartitionScheme kDefaultHddType9DiskPartitionScheme = Scheme(Range(4, 50), {}, kDataOnly);
const DiskPartitionScheme kDefaultHddType10DiskPartitionScheme =
    Scheme({"0", "1", "2"}, {}, kScratchData);
// Complements type 10, which takes slots 0 to 2; the two stand in one list in several sets.
const DiskPartitionScheme kDefaultHddType11DiskPartitionScheme =
    Scheme(Join({Range(3, 11), {"24", "25"}}), {}, kDataOnly);
const DiskPartitionScheme kDefaultHddType12DiskPartitionScheme =
    Scheme({"1", "2", "3", "43", "44", "45"}, {}, kScratchData);
// Homedata and data without RAID partitions; type 3 has the same partitions with partition 1 in
// RAID.
const DiskPartitionScheme kDefaultType1NvmeDiskPartitionScheme = Scheme({}, {}, kHome51200Data);
const DiskPartitionScheme kDefaultType2NvmeDiskPartitionScheme =
    Scheme({}, {1}, {kDefaultHomedataPartitionDef, kData});
const DiskPartitionScheme kDefaultType3NvmeDiskPartitionScheme = Scheme({}, {1}, kHome51200Data);
const DiskPartitionScheme kDefaultType4NvmeDiskPartitionScheme =
    Scheme({"0", "1"}, {1}, kHome51200Data);
const DiskPartitionScheme kDefaultType5NvmeDiskPartitionScheme =
    Scheme({"3", "4", "5"}, {}, kScratchData);
// Together with types 4 and 5 this covers slots 0 to 11 once each: 0 and 1 hold homedata, 3 to 5
// scratch, and 2 and 6 to 11 data only. A slot moved in one of the three must be moved in the
// others.
const DiskPartitionScheme kDefaultType6NvmeDiskPartitionScheme =
    Scheme(Join({{"2"}, Range(6, 11)}), {}, kDataOnly);
const DiskPartitionScheme kDefaultType7NvmeDiskPartitionScheme =
    Scheme({"3", "4"}, {1}, kHome51200Data);
const DiskPartitionScheme kDefaultType8NvmeDiskPartitionScheme =
    Scheme({"2", "5", "6"}, {}, kScratchData);
const DiskPartitionScheme kDefaultType9NvmeDiskPartitionScheme =
    Scheme(Join({{"1"}, Range(6, 10)}), {}, kDataOnly);
const DiskPartitionScheme kDefaultType10NvmeDiskPartitionScheme =
    Scheme({"2", "3"}, {1}, kHome51200Data);
const DiskPartitionScheme kDefaultType11NvmeDiskPartitionScheme =
    Scheme({"1", "4", "5"}, {}, kScratchData);
const DiskPartitionScheme kDefaultType12NvmeDiskPartitionScheme = Scheme({"0"}, {}, kDataOnly);
const DiskPartitionScheme kDefaultType13NvmeDiskPartitionScheme =
    Scheme({"1", "2"}, {1}, kHome51200Data);
const DiskPartitionScheme kDefaultType14NvmeDiskPartitionScheme =
    Scheme({"4", "5", "6"}, {}, kScratchData);
const DiskPartitionScheme kDefaultType15NvmeDiskPartitionScheme =
    Scheme(Join({{"3"}, Range(7, 10)}), {}, kDataOnly);
const DiskPartitionScheme kDefaultType16NvmeDiskPartitionScheme =
    Scheme({"4", "5"}, {1}, kHome51200Data);
const DiskPartitionScheme kDefaultType17NvmeDiskPartitionScheme =
    Scheme({"1", "2", "3"}, {}, kScratchData);
// Used with types 16 and 17, which take 4 and 5, and 1 to 3; the three cover slots 0 to 23 without
// overlap.
const DiskPartitionScheme kDefaultType18NvmeDiskPartitionScheme =
    Scheme(Join({{"0"}, Range(6, 23)}), {}, kDataOnly);
const DiskPartitionScheme kDefaultType19NvmeDiskPartitionScheme = Scheme({}, {1}, kHome204800Data);
const DiskPartitionScheme kDefaultType20NvmeDiskPartitionScheme =
    Scheme({"21", "22"}, {1}, kHome51200Data);
const DiskPartitionScheme kDefaultType21NvmeDiskPartitionScheme =
    Scheme({"9", "10", "11"}, {}, kScratchData);
// Slots 21 and 22 are left to type 20, hence the separate "23"; type 21 takes 9 to 11.
const DiskPartitionScheme kDefaultType22NvmeDiskPartitionScheme =
    Scheme(Join({Range(12, 20), {"23"}}), {}, kDataOnly);
const DiskPartitionScheme kDefaultType23NvmeDiskPartitionScheme = Scheme({}, {}, kDataOnly);
const DiskPartitionScheme kDefaultType24NvmeDiskPartitionScheme =
    Scheme({"5", "6"}, {1}, kHome51200Data);
const DiskPartitionScheme kDefaultType25NvmeDiskPartitionScheme = Scheme({"4"}, {}, kDataOnly);
// Slot names need not be numbers. These must equal the location string given to the chooser
// character for character.
const DiskPartitionScheme kDefaultType26NvmeDiskPartitionScheme =
    Scheme({"Box1-Bay1", "Box1-Bay2", "Box1-Bay3"}, {}, kScratchData);
const DiskPartitionScheme kDefaultType27NvmeDiskPartitionScheme =
    Scheme({"Box1-Bay4", "Box1-Bay5", "Box1-Bay6", "Box1-Bay7", "Box1-Bay8"}, {}, kDataOnly);
const DiskPartitionScheme kDefaultType28NvmeDiskPartitionScheme =
    Scheme({"Box2-Bay1", "Box2-Bay2"}, {}, kHome51200Data);
const DiskPartitionScheme kDefaultType29NvmeDiskPartitionScheme =
    Scheme({"5", "10"}, {}, kHome51200Data);
// Fills the gaps between type 17, with 1 to 3, and type 29, with 5 and 10, so that slots 1 to 10
// are each covered once.
const DiskPartitionScheme kDefaultType30NvmeDiskPartitionScheme =
    Scheme(Join({{"4"}, Range(6, 9)}), {}, kDataOnly);
// The bounds are in decimal bytes, here up to 3 TB, while partition sizes are given in MiB.
const DiskPartitionScheme kDefaultType1SsdDiskPartitionScheme =
    Scheme({}, {1}, {kHomedataType2PartitionDef, kData}, 0, 3000000000000);
const DiskPartitionScheme kDefaultType2SsdDiskPartitionScheme =
    Scheme({}, {1}, kHome204800Data, 3000000000000, kNoUpperBound);
const DiskPartitionScheme kDefaultType3SsdDiskPartitionScheme =
    Scheme({}, {1}, kHome204800Data, 3000000000000, kNoUpperBound);
const DiskPartitionScheme kDefaultType4SsdDiskPartitionScheme =
    Scheme({}, {1}, kHome204800Data, 1500000000000, kNoUpperBound);
// Has both slots and bounds. In a list of several schemes the bounds alone would decide, because
// the chooser looks at slots only when both bounds are 0.
const DiskPartitionScheme kDefaultType5SsdDiskPartitionScheme =
    Scheme({"1", "2"}, {1, 2}, kHome51200Data, 900000000000, kNoUpperBound);
const DiskPartitionScheme kDefaultType7SsdDiskPartitionScheme = Scheme({}, {}, kScratchData);

namespace {

using List = std::vector<const DiskPartitionScheme*>;

// One set: the lists for NVMe SSDs, SATA SSDs and HDDs; an empty list
// leaves the key out.
PartitionSchemesDef Set(List nvme, List sata, List hdd) {
  // The keys must equal the disk type strings that callers pass to the chooser, which looks them
  // up exactly. A type left out here makes the chooser answer nullopt.
  PartitionSchemesDef def;
  if (!nvme.empty()) def.DiskPartitionSchemeMap["NvmeSsdDisk"] = std::move(nvme);
  if (!sata.empty()) def.DiskPartitionSchemeMap["SataSsdDisk"] = std::move(sata);
  if (!hdd.empty()) def.DiskPartitionSchemeMap["HddDisk"] = std::move(hdd);
  return def;
}

// Pointers let several sets share one scheme without copying it. The schemes have static storage,
// so the pointers held by the sets stay valid while the program runs.
const DiskPartitionScheme* const kGData = &kGenericDataDiskPartitionScheme;
const DiskPartitionScheme* const kGScratch = &kGenericDataAndScratchDiskPartitionScheme;
const DiskPartitionScheme* const kHdd1 = &kDefaultHddType1DiskPartitionScheme;
const DiskPartitionScheme* const kHdd2 = &kDefaultHddType2DiskPartitionScheme;
const DiskPartitionScheme* const kHdd3 = &kDefaultHddType3DiskPartitionScheme;
const DiskPartitionScheme* const kHdd4 = &kDefaultHddType4DiskPartitionScheme;
const DiskPartitionScheme* const kHdd5 = &kDefaultHddType5DiskPartitionScheme;
const DiskPartitionScheme* const kHdd6 = &kDefaultHddType6DiskPartitionScheme;
const DiskPartitionScheme* const kHdd7 = &kDefaultHddType7DiskPartitionScheme;
const DiskPartitionScheme* const kHdd8 = &kDefaultHddType8DiskPartitionScheme;
const DiskPartitionScheme* const kHdd9 = &kDefaultHddType9DiskPartitionScheme;
const DiskPartitionScheme* const kHdd10 = &kDefaultHddType10DiskPartitionScheme;
const DiskPartitionScheme* const kHdd11 = &kDefaultHddType11DiskPartitionScheme;
const DiskPartitionScheme* const kHdd12 = &kDefaultHddType12DiskPartitionScheme;
const DiskPartitionScheme* const kNvme1 = &kDefaultType1NvmeDiskPartitionScheme;
const DiskPartitionScheme* const kNvme2 = &kDefaultType2NvmeDiskPartitionScheme;
const DiskPartitionScheme* const kNvme3 = &kDefaultType3NvmeDiskPartitionScheme;
const DiskPartitionScheme* const kNvme4 = &kDefaultType4NvmeDiskPartitionScheme;
const DiskPartitionScheme* const kNvme5 = &kDefaultType5NvmeDiskPartitionScheme;
const DiskPartitionScheme* const kNvme6 = &kDefaultType6NvmeDiskPartitionScheme;
const DiskPartitionScheme* const kNvme7 = &kDefaultType7NvmeDiskPartitionScheme;
const DiskPartitionScheme* const kNvme8 = &kDefaultType8NvmeDiskPartitionScheme;
const DiskPartitionScheme* const kNvme9 = &kDefaultType9NvmeDiskPartitionScheme;
const DiskPartitionScheme* const kNvme10 = &kDefaultType10NvmeDiskPartitionScheme;
const DiskPartitionScheme* const kNvme11 = &kDefaultType11NvmeDiskPartitionScheme;
const DiskPartitionScheme* const kNvme12 = &kDefaultType12NvmeDiskPartitionScheme;
const DiskPartitionScheme* const kNvme13 = &kDefaultType13NvmeDiskPartitionScheme;
const DiskPartitionScheme* const kNvme14 = &kDefaultType14NvmeDiskPartitionScheme;
const DiskPartitionScheme* const kNvme15 = &kDefaultType15NvmeDiskPartitionScheme;
const DiskPartitionScheme* const kNvme16 = &kDefaultType16NvmeDiskPartitionScheme;
const DiskPartitionScheme* const kNvme17 = &kDefaultType17NvmeDiskPartitionScheme;
const DiskPartitionScheme* const kNvme18 = &kDefaultType18NvmeDiskPartitionScheme;
const DiskPartitionScheme* const kNvme19 = &kDefaultType19NvmeDiskPartitionScheme;
const DiskPartitionScheme* const kNvme20 = &kDefaultType20NvmeDiskPartitionScheme;
const DiskPartitionScheme* const kNvme21 = &kDefaultType21NvmeDiskPartitionScheme;
const DiskPartitionScheme* const kNvme22 = &kDefaultType22NvmeDiskPartitionScheme;
const DiskPartitionScheme* const kNvme23 = &kDefaultType23NvmeDiskPartitionScheme;
const DiskPartitionScheme* const kNvme24 = &kDefaultType24NvmeDiskPartitionScheme;
const DiskPartitionScheme* const kNvme25 = &kDefaultType25NvmeDiskPartitionScheme;
const DiskPartitionScheme* const kNvme26 = &kDefaultType26NvmeDiskPartitionScheme;
const DiskPartitionScheme* const kNvme27 = &kDefaultType27NvmeDiskPartitionScheme;
const DiskPartitionScheme* const kNvme28 = &kDefaultType28NvmeDiskPartitionScheme;
const DiskPartitionScheme* const kNvme29 = &kDefaultType29NvmeDiskPartitionScheme;
const DiskPartitionScheme* const kNvme30 = &kDefaultType30NvmeDiskPartitionScheme;
const DiskPartitionScheme* const kSsd1 = &kDefaultType1SsdDiskPartitionScheme;
const DiskPartitionScheme* const kSsd2 = &kDefaultType2SsdDiskPartitionScheme;
const DiskPartitionScheme* const kSsd3 = &kDefaultType3SsdDiskPartitionScheme;
const DiskPartitionScheme* const kSsd4 = &kDefaultType4SsdDiskPartitionScheme;
const DiskPartitionScheme* const kSsd5 = &kDefaultType5SsdDiskPartitionScheme;
const DiskPartitionScheme* const kSsd7 = &kDefaultType7SsdDiskPartitionScheme;

}  // namespace

// NVMe SSD, SATA SSD, HDD lists.
const PartitionSchemesDef kPartitionSchemesGenericHybrid = Set({kGData}, {kGData}, {kGScratch});
// Puts scratch on the NVMe disks because there is no HDD list to hold it; the hybrid set above has
// it on the HDDs.
const PartitionSchemesDef kPartitionSchemesGenericAllFlash = Set({kGScratch}, {}, {});
const PartitionSchemesDef kPartitionSchemesApplianceA = Set({}, {}, {kHdd1});
const PartitionSchemesDef kPartitionSchemesApplianceB = Set({kNvme1}, {kSsd7}, {});
// An HDD in slot 2 gets scratch and data from kHdd4, one in slot 10 gets data only from kHdd2, and
// one in slot 23 gets nothing. The single NVMe scheme applies to any slot.
const PartitionSchemesDef kPartitionSchemesApplianceC = Set({kNvme2}, {}, {kHdd4, kHdd2});
const PartitionSchemesDef kPartitionSchemesApplianceD = Set({}, {kSsd2}, {kHdd4, kHdd2});
const PartitionSchemesDef kPartitionSchemesApplianceE = Set({}, {kSsd1}, {kHdd6, kHdd7});
const PartitionSchemesDef kPartitionSchemesApplianceF = Set({kNvme1}, {}, {});
const PartitionSchemesDef kPartitionSchemesApplianceG = Set({kNvme1}, {}, {kHdd10});
const PartitionSchemesDef kPartitionSchemesApplianceH = Set({kNvme23}, {}, {kHdd10});
const PartitionSchemesDef kPartitionSchemesApplianceI = Set({kNvme3}, {}, {kHdd10, kHdd11});
// A set with NVMe disks only, told apart by slot: 2 and 3 for homedata, 1, 4 and 5 for scratch, 0
// for data alone.
const PartitionSchemesDef kPartitionSchemesApplianceJ = Set({kNvme10, kNvme11, kNvme12}, {}, {});
const PartitionSchemesDef kPartitionSchemesAuriga = Set({kNvme1}, {}, {kHdd4});
const PartitionSchemesDef kPartitionSchemesUcsC240 = Set({kNvme2}, {}, {kHdd4, kHdd2});
const PartitionSchemesDef kPartitionSchemesUcsC240M6 = Set({kNvme3}, {}, {kHdd4, kHdd2});
const PartitionSchemesDef kPartitionSchemesUcsC220M5 = Set({kNvme1}, {}, {kHdd5});
const PartitionSchemesDef kPartitionSchemesUcsC220M5Robo = Set({}, {kSsd5}, {kHdd6});
const PartitionSchemesDef kPartitionSchemesUcsC220M5SN = Set({kNvme7, kNvme8, kNvme9}, {}, {});
const PartitionSchemesDef kPartitionSchemesUcsC220M6SN = Set({kNvme17, kNvme29, kNvme30}, {}, {});
const PartitionSchemesDef kPartitionSchemesUcsX210CM6SN = Set({kNvme17, kNvme24, kNvme25}, {}, {});
const PartitionSchemesDef kPartitionSchemesUcsS3260M5 = Set({}, {kSsd3}, {kHdd8, kHdd12});
const PartitionSchemesDef kPartitionSchemesFujitsuRx2540M5 = Set({kNvme3}, {}, {kHdd10, kHdd11});
const PartitionSchemesDef kPartitionSchemesThinkSysteSR650 = Set({kNvme3}, {}, {kHdd10, kHdd11});
const PartitionSchemesDef kPartitionSchemesThinkSystemSR645 = Set({kNvme3}, {}, {kHdd4});
const PartitionSchemesDef kPartitionSchemesProliantGen9 = Set({}, {}, {kHdd1});
const PartitionSchemesDef kPartitionSchemesProliantDl360Gen10Robo = Set({}, {kSsd5}, {kHdd6});
const PartitionSchemesDef kPartitionSchemesProliantDl360Gen10 = Set({kNvme1}, {}, {kHdd4});
const PartitionSchemesDef kPartitionSchemesProliantDl360Gen10SN =
    Set({kNvme13, kNvme14, kNvme15}, {}, {});
const PartitionSchemesDef kPartitionSchemesProliantDl360Gen10PlusSN =
    Set({kNvme26, kNvme27, kNvme28}, {}, {});
const PartitionSchemesDef kPartitionSchemesProliantDl380Gen10 = Set({kNvme2}, {}, {kHdd4, kHdd2});
const PartitionSchemesDef kPartitionSchemesProliantDl380Gen10SN =
    Set({kNvme20, kNvme21, kNvme22}, {}, {});
const PartitionSchemesDef kPartitionSchemesProliantDl380Gen10Plus =
    Set({kNvme3}, {}, {kHdd4, kHdd2});
const PartitionSchemesDef kPartitionSchemesApolloR2200Gen10 = Set({kNvme1}, {}, {kHdd4});
const PartitionSchemesDef kPartitionSchemesApollo4510Gen10 = Set({}, {kSsd4}, {kHdd4, kHdd9});
const PartitionSchemesDef kPartitionSchemesApollo4200Gen10 = Set({kNvme19}, {}, {kHdd4, kHdd9});
const PartitionSchemesDef kPartitionSchemesPowerEdgeR740Xd = Set({kNvme3}, {}, {kHdd10, kHdd11});
const PartitionSchemesDef kPartitionSchemesPowerEdgeC6420 = Set({kNvme1}, {}, {kHdd10});
const PartitionSchemesDef kPartitionSchemesPowerEdgeR640 = Set({kNvme4, kNvme5, kNvme6}, {}, {});
const PartitionSchemesDef kPartitionSchemesPowerEdgeR640Robo = Set({}, {kSsd5}, {kHdd6});
const PartitionSchemesDef kPartitionSchemesR1208WF = Set({kNvme4, kNvme5, kNvme6}, {}, {});
const PartitionSchemesDef kPartitionSchemesR2208WF = Set({kNvme16, kNvme17, kNvme18}, {}, {});
const PartitionSchemesDef kPartitionSchemesSuperServer1029UTN12RV =
    Set({kNvme4, kNvme5, kNvme6}, {}, {});
const PartitionSchemesDef kPartitionSchemes6029PE1CR12L = Set({kNvme3}, {}, {kHdd10, kHdd11});
const PartitionSchemesDef kPartitionSchemesMicrocloud = Set({}, {}, {kHdd3});
// kHdd2 is filed under NVMe here. As the only entry it applies whatever the location, so its slots
// 4 to 22 play no part and the disk gets a data partition only.
const PartitionSchemesDef kPartitionSchemesVirtualMachine = Set({kHdd2}, {}, {kHdd3});

// A scheme added above appears here only if its pointer is also added by hand. The list is built
// on the first call, and the returned reference stays valid afterwards.
const std::vector<const DiskPartitionScheme*>& AllDiskPartitionSchemes() {
  static const std::vector<const DiskPartitionScheme*> kAll = {
      kGData,  kGScratch, kHdd1,   kHdd2,   kHdd3,   kHdd4,   kHdd5,   kHdd6,   kHdd7,   kHdd8,
      kHdd9,   kHdd10,    kHdd11,  kHdd12,  kNvme1,  kNvme2,  kNvme3,  kNvme4,  kNvme5,  kNvme6,
      kNvme7,  kNvme8,    kNvme9,  kNvme10, kNvme11, kNvme12, kNvme13, kNvme14, kNvme15, kNvme16,
      kNvme17, kNvme18,   kNvme19, kNvme20, kNvme21, kNvme22, kNvme23, kNvme24, kNvme25, kNvme26,
      kNvme27, kNvme28,   kNvme29, kNvme30, kSsd1,   kSsd2,   kSsd3,   kSsd4,   kSsd5,   kSsd7};
  return kAll;
}

// Follows the order of the definitions above and, like the scheme list, has to be extended by hand
// for a new set.
const std::vector<const PartitionSchemesDef*>& AllPartitionSchemesDefs() {
  static const std::vector<const PartitionSchemesDef*> kAll = {
      &kPartitionSchemesGenericHybrid,
      &kPartitionSchemesGenericAllFlash,
      &kPartitionSchemesApplianceA,
      &kPartitionSchemesApplianceB,
      &kPartitionSchemesApplianceC,
      &kPartitionSchemesApplianceD,
      &kPartitionSchemesApplianceE,
      &kPartitionSchemesApplianceF,
      &kPartitionSchemesApplianceG,
      &kPartitionSchemesApplianceH,
      &kPartitionSchemesApplianceI,
      &kPartitionSchemesApplianceJ,
      &kPartitionSchemesAuriga,
      &kPartitionSchemesUcsC240,
      &kPartitionSchemesUcsC240M6,
      &kPartitionSchemesUcsC220M5,
      &kPartitionSchemesUcsC220M5Robo,
      &kPartitionSchemesUcsC220M5SN,
      &kPartitionSchemesUcsC220M6SN,
      &kPartitionSchemesUcsX210CM6SN,
      &kPartitionSchemesUcsS3260M5,
      &kPartitionSchemesFujitsuRx2540M5,
      &kPartitionSchemesThinkSysteSR650,
      &kPartitionSchemesThinkSystemSR645,
      &kPartitionSchemesProliantGen9,
      &kPartitionSchemesProliantDl360Gen10Robo,
      &kPartitionSchemesProliantDl360Gen10,
      &kPartitionSchemesProliantDl360Gen10SN,
      &kPartitionSchemesProliantDl360Gen10PlusSN,
      &kPartitionSchemesProliantDl380Gen10,
      &kPartitionSchemesProliantDl380Gen10SN,
      &kPartitionSchemesProliantDl380Gen10Plus,
      &kPartitionSchemesApolloR2200Gen10,
      &kPartitionSchemesApollo4510Gen10,
      &kPartitionSchemesApollo4200Gen10,
      &kPartitionSchemesPowerEdgeR740Xd,
      &kPartitionSchemesPowerEdgeC6420,
      &kPartitionSchemesPowerEdgeR640,
      &kPartitionSchemesPowerEdgeR640Robo,
      &kPartitionSchemesR1208WF,
      &kPartitionSchemesR2208WF,
      &kPartitionSchemesSuperServer1029UTN12RV,
      &kPartitionSchemes6029PE1CR12L,
      &kPartitionSchemesMicrocloud,
      &kPartitionSchemesVirtualMachine,
  };
  return kAll;
}

// Answers nullopt for a null set, a disk type without schemes, or a list of several in which none
// matches. The result is a copy, so the caller may change it without touching the tables.
std::optional<DiskPartitionScheme> ChooseDiskPartitionScheme(const PartitionSchemesDef* set,
                                                             const std::string& disk_type,
                                                             const std::string& location,
                                                             uint64_t capacity_bytes,
                                                             bool homedata_on_system_disk) {
  if (!set) return std::nullopt;
  auto it = set->DiskPartitionSchemeMap.find(disk_type);
  if (it == set->DiskPartitionSchemeMap.end() || it->second.empty()) return std::nullopt;
  // Copies the schemes because the homedata step below edits them, and the originals are shared
  // between sets.
  std::vector<DiskPartitionScheme> schemes;
  for (const auto* s : it->second) schemes.push_back(*s);
  if (homedata_on_system_disk && (disk_type == "NvmeSsdDisk" || disk_type == "SataSsdDisk")) {
    for (auto& s : schemes) {
      // Matching by label removes the partition whatever its size.
      std::erase_if(s.Partitions, [](const PartitionDef& p) { return p.Label == kHomedataLabel; });
      // Removing homedata moves data up from partition 2 to partition 1, so the RAID list must
      // follow. {1} named homedata alone and becomes empty; {1, 2}, as in kSsd5, becomes {1}. The
      // code does not check that a partition was really removed: it relies on SSD schemes with
      // RAID partitions having homedata first, as those in the tables do.
      if (s.RaidParts.size() == 1) {
        s.RaidParts.clear();
      } else if (s.RaidParts.size() == 2) {
        s.RaidParts = {1};
      }
    }
  }
  // A sole entry is returned whatever its slots or bounds: kSsd2 alone in a list is chosen for a 2
  // TB disk too, despite its 3 TB minimum.
  if (schemes.size() == 1) return schemes.front();
  // The first match wins, so list order decides when two schemes would fit.
  for (const auto& s : schemes) {
    // One bound other than 0 is enough to make capacity the only criterion; a scheme that fails it
    // is passed over without a look at its slots.
    if (s.MinCapacity != 0 || s.MaxCapacity != 0) {
      // Both ends are exclusive. With bounds 0 and 3000000000000, a 2 TB disk matches, and one of
      // exactly 3000000000000 bytes does not.
      if (s.MinCapacity < capacity_bytes && capacity_bytes < s.MaxCapacity) return s;
    } else if (std::find(s.Slots.begin(), s.Slots.end(), location) != s.Slots.end()) {
      return s;
    }
  }
  return std::nullopt;
}

utils::OrderedJson PartitionSchemesDef::ToJson() const {
  auto o = utils::OrderedJson::Object();
  // An empty set is written as an empty object, without the diskPartitionSchemeMap key.
  if (DiskPartitionSchemeMap.empty()) return o;
  auto m = utils::OrderedJson::Object();
  for (const auto& [type, list] : DiskPartitionSchemeMap) {
    auto a = utils::OrderedJson::Array();
    for (const auto* s : list) a.Append(s->ToJson());
    m.Add(type, std::move(a));
  }
  o.Add("diskPartitionSchemeMap", std::move(m));
  return o;
}

// The map holds raw pointers into owned, so the caller must keep owned alive for as long as this
// set is used. Existing entries are not cleared: schemes read for a type already present are
// appended to its list. After an error the set may be partly filled.
utils::Err PartitionSchemesDef::FromJson(const Json::Value& v,
                                         std::vector<std::unique_ptr<DiskPartitionScheme>>& owned) {
  utils::Err err;
  utils::JsonIn in(v, "partitionSchemes", &err);
  in.Object("diskPartitionSchemeMap", [&](const Json::Value& map) {
    for (const auto& type : map.getMemberNames()) {
      utils::JsonIn types(map, "diskPartitionSchemeMap", &err);
      // Creates the key before any scheme is read, so a type with an empty array still gets an
      // entry. The chooser treats that empty list like a missing type.
      auto& list = DiskPartitionSchemeMap[type];
      types.Objects(type.c_str(), [&](const Json::Value& s) {
        auto scheme = std::make_unique<DiskPartitionScheme>();
        // Keeps the first error and does not let a later one replace it. The scheme is added to
        // the list even if reading it failed.
        if (utils::Err e = scheme->FromJson(s); e && !err) err = e;
        // The raw pointer has to be taken before the move below empties scheme. The object itself
        // stays in place when owned grows, since only the unique_ptr is moved.
        list.push_back(scheme.get());
        owned.push_back(std::move(scheme));
      });
      // After an error the remaining disk types are not read.
      if (err) return;
    }
  });
  return err;
}

}  // namespace velantra::hal
