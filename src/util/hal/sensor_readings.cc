#include "util/hal/sensor_readings.h"

#include <glog/logging.h>

namespace velantra::hal {
namespace {

using ipmiutils::FindDataRecordByKey;
using ipmiutils::IpmiSdrRecord;

std::string RecordName(const std::string& format, const std::string& name) {
  std::string out = format;
  if (auto at = out.find("%s"); at != std::string::npos) out.replace(at, 2, name);
  return out;
}

const char* StateOf(const IpmiSdrRecord& r) { return r.Status ? "OK" : "NOK"; }

// "PREFIX1" … "PREFIXn" followed by `suffix`.
std::vector<std::string> Run(const std::string& prefix, int first, int last,
                             const std::string& suffix = "") {
  std::vector<std::string> out;
  for (int i = first; i <= last; ++i) out.push_back(prefix + std::to_string(i) + suffix);
  return out;
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// "Fan 1A", "Fan 1B", … "Fan nA", "Fan nB".
std::vector<std::string> PairedRun(const std::string& prefix, int last,
                                   const std::string& mid = "") {
  std::vector<std::string> out;
  for (int i = 1; i <= last; ++i) {
    for (const char* half : {"A", "B"}) out.push_back(prefix + std::to_string(i) + mid + half);
  }
  return out;
}

}  // namespace

std::optional<FanInfo> ReadFans(const FanReading& s) {
  auto [records, err] = s.source();
  if (err) {
    if (s.logFailure) LOG(INFO) << "Failed to get FAN info via IPMI.";
    return std::nullopt;
  }
  FanInfo info;
  info.NumOfFan = static_cast<uint32_t>(s.names.size());
  for (const auto& name : s.names) {
    Fan fan{.Slot = name};
    if (auto r = FindDataRecordByKey(&records, RecordName(s.format, name))) {
      fan.Rpm = r->Description;
      fan.State = StateOf(*r);
    }
    info.FanList.push_back(std::move(fan));
  }
  return info;
}

std::optional<PsuInfo> ReadPsus(const PsuReading& s) {
  auto [records, err] = s.source();
  if (err) {
    if (s.logFailure) LOG(INFO) << "Failed to get PSU info via IPMI.";
    return std::nullopt;
  }
  PsuInfo info;
  info.NumOfPsu = static_cast<uint32_t>(s.slots.size());
  for (const auto& slot : s.slots) {
    Psu psu{.Slot = slot};
    if (auto r = FindDataRecordByKey(&records, RecordName(s.format, slot))) {
      psu.State = StateOf(*r);
      if (s.kind == PsuReadingKind::kSingleRecord) psu.Watts = r->Description;
    }
    if (s.kind != PsuReadingKind::kSingleRecord) {
      if (auto r = FindDataRecordByKey(&records, RecordName(s.powerFormat, slot))) {
        psu.Watts = r->Description;
        if (s.kind == PsuReadingKind::kStatusAndInput) psu.State = StateOf(*r);
      }
    }
    info.PsuList.push_back(std::move(psu));
  }
  return info;
}

const std::vector<SensorReadingRow>& SensorReadingTable() {
  using K = PsuReadingKind;
  static const auto* kTable = [] {
    const FanReading f;  // the defaults: entity 29, the name itself, not logged
    const PsuReading p;
    auto fans = [&](std::vector<std::string> names, std::string format = "%s",
                    bool log = false) {
      FanReading r = f;
      r.names = std::move(names);
      r.format = std::move(format);
      r.logFailure = log;
      return r;
    };
    auto psus = [&](K kind, std::vector<std::string> slots, std::string format,
                    std::string power = "", bool log = false) {
      PsuReading r = p;
      r.kind = kind;
      r.slots = std::move(slots);
      r.format = std::move(format);
      r.powerFormat = std::move(power);
      r.logFailure = log;
      return r;
    };
    const std::vector<std::string> ps12 = {"PS1", "PS2"};
    const auto superPsu = psus(K::kStatusAndPower, ps12, "%s Status", "%s PwrOut");
    const auto apolloPsu2 = psus(K::kSingleRecord, Run("PS ", 1, 2), "%s Output");
    const auto intel2U4N = SensorReadingRow{
        "", fans(PairedRun("Fan ", 3), "Sys %s", true),
        psus(K::kStatusAndPower, ps12, "%s Status", "%s Power In", true)};
    auto named = [](SensorReadingRow row, const char* name) {
      row.platform = name;
      return row;
    };
    return new std::vector<SensorReadingRow>{
        {"Platform6029PE1CR12L", fans(Join(Run("FAN", 1, 6), {"FANA", "FANB"})), superPsu},
        {"PlatformSC119UHTSR1K22HPT", fans(Run("FAN", 1, 8)), superPsu},
        {"PlatformSuperServer", fans(Run("FAN", 1, 5)), superPsu},
        {"PlatformApollo4200Gen10", fans(Run("Fan ", 1, 14), "%s DutyCycle"), apolloPsu2},
        {"PlatformApollo4510Gen10", fans(Run("Fan ", 1, 10), "%s DutyCycle"),
         psus(K::kSingleRecord, Run("PS ", 1, 4), "%s Output")},
        {"PlatformApolloR2200Gen10", fans(Run("Fan ", 1, 8), "%s DutyCycle"), apolloPsu2},
        {"PlatformAuriga", fans(PairedRun("Fan", 4, "_"), "%s", true),
         psus(K::kSingleRecord, ps12, "%s Input Power")},
        {"PlatformFujitsuRx2540", fans(Run("FAN", 1, 6, " SYS")),
         psus(K::kSingleRecord, {"PSU1", "PSU2"}, "%s Power")},
        {"PlatformGridD52T", fans(Join(Run("Fan_SYS0_", 0, 5), Run("Fan_SYS1_", 0, 5))),
         psus(K::kStatusAndInput, {"PSU0", "PSU1"}, "%s_Status", "%s_Input")},
        named(intel2U4N, "PlatformHaswell"),
        named(intel2U4N, "PlatformIvybridge"),
        {"PlatformK900G4", fans(Run("Fan", 0, 5)),
         psus(K::kSingleRecord, {"PSU0", "PSU1"}, "%s_PIN")},
        {"PlatformR1000WF", fans(PairedRun("Fan ", 6), "System %s", true),
         psus(K::kSingleRecord, ps12, "%s Input Power")},
        {"PlatformR2000WF", fans(Run("Fan ", 1, 6), "System %s", true),
         psus(K::kSingleRecord, ps12, "%s Input Power")},
        {"PlatformMicrocloud", std::nullopt, std::nullopt},
    };
  }();
  return *kTable;
}

const SensorReadingRow* SensorReadingOf(std::string_view platform) {
  for (const auto& row : SensorReadingTable()) {
    if (platform == row.platform) return &row;
  }
  return nullptr;
}

std::optional<FanInfo> getFanInfoForIntel2U4N() {
  return ReadFans(*SensorReadingOf("PlatformHaswell")->fans);
}

std::optional<PsuInfo> getPsuInfoForIntel2U4N() {
  return ReadPsus(*SensorReadingOf("PlatformHaswell")->psus);
}

}  // namespace velantra::hal
