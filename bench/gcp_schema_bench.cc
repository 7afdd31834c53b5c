// Reading GCP reply bodies into the REST schema (the type resolver is built
// once per process), side by side through bench/paired.h (A B A B, median
// ratio) with jsoncpp's parse of the same text into a Json::Value and with
// `jq -c .` over the same file (jq also pays for starting):
// - a 5000-item usable-subnetwork listing;
// - a 500-instance listing page, instances as Compute Engine writes them.
// Google Benchmark cases give MB/s; each pairing first prints the peak heap
// one read adds (ours and jsoncpp, counted by operator new) and, for jq,
// the child's peak resident size.

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include <json/json.h>

#include "paired.h"
#include "peer_spawn.h"

#include "kavix/cloud/connectors/gcp/rest_api.pb.h"
#include "kavix/cloud/connectors/gcp/rest_api_reader.h"

namespace velantra::kavix::cloud::gcp {
namespace {

constexpr int kUsableSubnets = 5000;
constexpr int kInstances = 500;

// Builds the listing as text by hand, so neither parser under test has a part in making its own
// input.
std::string UsableSubnetsBody() {
  std::string out = "{\"kind\":\"compute#usableSubnetworksAggregatedList\",\"id\":\"x\",\"items\":[";
  for (int i = 0; i < kUsableSubnets; ++i) {
    const std::string n = std::to_string(i);
    if (i) out += ",";
    out += "{\"subnetwork\":\"https://www.googleapis.com/compute/v1/projects/host-p/regions/"
           "us-central1/subnetworks/sub-" + n +
           "\",\"network\":\"https://www.googleapis.com/compute/v1/projects/host-p/global/"
           "networks/net-" + std::to_string(i % 20) +
           "\",\"ipCidrRange\":\"10." + std::to_string(i / 256 % 256) + "." +
           std::to_string(i % 256) + ".0/24\",\"stackType\":\"IPV4_ONLY\","
           "\"secondaryIpRanges\":[{\"rangeName\":\"pods-" + n +
           "\",\"ipCidrRange\":\"172.16.0.0/20\"}]}";
  }
  return out + "],\"nextPageToken\":\"next\"}";
}

// Fewer items than the subnetwork listing but far deeper ones: nested objects, arrays, booleans,
// numbers and escaped text in every instance.
std::string InstancesBody() {
  const std::string zone = "https://www.googleapis.com/compute/v1/projects/p1/zones/us-central1-a";
  std::string out = "{\"kind\":\"compute#instanceList\",\"id\":\"projects/p1/zones/us-central1-a/"
                    "instances\",\"items\":[";
  for (int i = 0; i < kInstances; ++i) {
    const std::string n = std::to_string(i);
    if (i) out += ",";
    // The id is quoted because a number of this size is beyond the 2^53 that a double holds
    // exactly; the sum still fits a signed 64-bit integer.
    out += "{\"kind\":\"compute#instance\",\"id\":\"" + std::to_string(4000000000000000000 + i) +
           "\",\"creationTimestamp\":\"2026-01-02T03:04:05.000-08:00\",\"name\":\"node-" + n +
           "\",\"description\":\"\",\"tags\":{\"items\":[\"velantra\",\"node\"],\"fingerprint\":"
           "\"abc=\"},\"machineType\":\"" + zone + "/machineTypes/n2-standard-16\","
           "\"status\":\"RUNNING\",\"zone\":\"" + zone + "\",\"canIpForward\":false,"
           "\"networkInterfaces\":[{\"kind\":\"compute#networkInterface\",\"network\":"
           "\"https://www.googleapis.com/compute/v1/projects/p1/global/networks/net\","
           "\"subnetwork\":\"https://www.googleapis.com/compute/v1/projects/p1/regions/"
           "us-central1/subnetworks/sub\",\"networkIP\":\"10.0." + std::to_string(i / 256) + "." +
           std::to_string(i % 256) + "\",\"name\":\"nic0\",\"fingerprint\":\"nic=\","
           "\"stackType\":\"IPV4_ONLY\"}],\"disks\":[";
    for (int d = 0; d < 3; ++d) {
      if (d) out += ",";
      // Disk 0 is the boot disk with 20 as its size, disks 1 and 2 have 1000. The size is a quoted
      // string while index is a bare number, so the reader meets both forms.
      out += "{\"kind\":\"compute#attachedDisk\",\"type\":\"PERSISTENT\",\"mode\":\"READ_WRITE\","
             "\"source\":\"" + zone + "/disks/node-" + n + "-" + std::to_string(d) +
             "\",\"deviceName\":\"d" + std::to_string(d) + "\",\"index\":" + std::to_string(d) +
             ",\"boot\":" + (d == 0 ? "true" : "false") +
             ",\"autoDelete\":true,\"interface\":\"SCSI\",\"diskSizeGb\":\"" +
             (d == 0 ? "20" : "1000") + "\",\"architecture\":\"X86_64\"}";
    }
    out += "],\"metadata\":{\"kind\":\"compute#metadata\",\"fingerprint\":\"md=\",\"items\":["
           "{\"key\":\"velantra-node-id\",\"value\":\"" + n + "\"},{\"key\":\"startup-script\","
           "\"value\":\"#!/bin/sh\\necho started\\n\"}]},\"serviceAccounts\":[{\"email\":"
           "\"sa@p1.iam.gserviceaccount.com\",\"scopes\":[\"https://www.googleapis.com/auth/"
           "cloud-platform\"]}],\"selfLink\":\"" + zone + "/instances/node-" + n +
           "\",\"scheduling\":{\"onHostMaintenance\":\"MIGRATE\",\"automaticRestart\":true,"
           "\"preemptible\":false,\"provisioningModel\":\"STANDARD\"},\"cpuPlatform\":"
           "\"Intel Cascade Lake\",\"labels\":{\"cluster\":\"c1\",\"role\":\"node\"},"
           "\"labelFingerprint\":\"lf=\",\"startRestricted\":false,\"deletionProtection\":false,"
           "\"fingerprint\":\"fp=\",\"lastStartTimestamp\":\"2026-01-02T03:05:00.000-08:00\"}";
  }
  return out + "],\"nextPageToken\":\"page2\",\"selfLink\":\"" + zone + "/instances\"}";
}

// A body and its file, for the whole run; the file goes at exit.
struct Body {
  // The parameter hides the member of the same name and has been moved from by the time the body
  // runs, hence this->text when writing the file. mkdtemp rewrites the template in place, so it
  // has to be a writable array.
  Body(const std::string& name, std::string text) : text(std::move(text)) {
    char tmpl[] = "/tmp/gcp_schema_bench_XXXXXX";
    dir = mkdtemp(tmpl);
    file = dir + "/" + name + ".json";
    std::ofstream(file, std::ios::binary) << this->text;
  }
  // Removes the private directory together with the file in it.
  ~Body() { std::filesystem::remove_all(dir); }
  std::string text;
  std::string dir;
  std::string file;
};

// Built on first use and destroyed at normal exit, so references and pointers into the body stay
// valid for the closures that keep them.
const Body& Usable() {
  static const Body body("usable", UsableSubnetsBody());
  return body;
}

const Body& Instances() {
  static const Body body("instances", InstancesBody());
  return body;
}

// Heap bytes in use and their peak, counted by the replaced operator new
// and delete below (protobuf and jsoncpp allocate through them).
std::atomic<int64_t> heap_in_use{0};
// Highest value of heap_in_use since PeakAddedKb last reset it.
std::atomic<int64_t> heap_peak{0};

// Counts the usable size of the block, not the requested one, because CountedFree can ask malloc
// for that same figure again. A zero request becomes one byte, since malloc(0) may return null and
// operator new must not.
void* CountedAlloc(size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  const int64_t now = heap_in_use += static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = heap_peak.load();
  // A failed exchange reloads peak with the current value, so the loop ends either when this
  // thread has stored its figure or when another has stored one at least as high.
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void CountedFree(void* p) {
  if (p == nullptr) return;
  // The size has to be read before the block is freed.
  heap_in_use -= static_cast<int64_t>(malloc_usable_size(p));
  std::free(p);
}

// Peak heap that one call adds, in kB.
template <typename F>
int64_t PeakAddedKb(const F& call) {
  // The peak is lowered to the present level first, so only growth during the call counts. With 10
  // MB in use before and a high point of 14 MB, the result is 4096 kB, even if the call frees
  // everything before returning. The counters are process-wide, so allocations by other threads in
  // that time would count too.
  const int64_t before = heap_in_use.load();
  heap_peak = before;
  call();
  return (heap_peak.load() - before) / 1024;
}

// Reads into a fresh message on each call, so parsing, allocating and freeing the message are all
// part of the measured work.
template <typename Message>
int64_t OursRead(const std::string& text, int expected_items) {
  Message message;
  // Checking the item count as well as the error stops the run if a reply was read without error
  // but came out short.
  if (ReadRestReply(text, &message).type() != base::ErrorProto::kNoError ||
      message.items_size() != expected_items) {
    std::abort();
  }
  benchmark::DoNotOptimize(message.items(0));
  return 1;
}

// Makes the reader anew on each call, so its construction is timed along with the parse. The items
// are counted as in OursRead, so both sides must have found the same number.
int64_t JsoncppRead(const std::string& text, int expected_items) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors) ||
      value["items"].size() != static_cast<unsigned>(expected_items)) {
    std::abort();
  }
  return 1;
}

// Starts a new jq process each time, so process start and file reading are within the measured
// time.
int64_t JqRead(const std::string& file) {
  if (bench::Spawn({"jq", "-c", ".", file}) != 0) std::abort();
  return 1;
}

template <typename Message>
std::pair<bench::Side, bench::Side> Pairing(const Body& body, int items, bool jq) {
  // A static in a template exists once per Message type, and the index separates jq from jsoncpp.
  // Each of the four pairings below therefore prints its memory line once, however many times it
  // is set up.
  static bool printed[2] = {false, false};
  bool& done = printed[jq ? 1 : 0];
  if (!done) {
    done = true;
    std::printf("%s (%zu bytes): peak heap a read adds, ours %ld kB", body.file.c_str(), body.text.size(),
                static_cast<long>(PeakAddedKb([&] { OursRead<Message>(body.text, items); })));
    if (jq) {
      // jq has to run and be waited for before getrusage, which covers only finished children.
      // ru_maxrss is in kB on Linux and is the largest single child so far, not a sum.
      JqRead(body.file);
      rusage usage{};
      getrusage(RUSAGE_CHILDREN, &usage);
      std::printf(", jq peak RSS %ld kB\n", usage.ru_maxrss);
    } else {
      std::printf(", jsoncpp %ld kB\n",
                  static_cast<long>(PeakAddedKb([&] { JsoncppRead(body.text, items); })));
    }
  }
  // A pointer is enough, because the body is a static that outlives the closures.
  const std::string* text = &body.text;
  bench::Side ours = [text, items] { return OursRead<Message>(*text, items); };
  if (jq) {
    const std::string file = body.file;
    return {ours, [file] { return JqRead(file); }};
  }
  return {ours, [text, items] { return JsoncppRead(*text, items); }};
}

// Bytes processed is the body size times the iterations, from which Google Benchmark derives the
// throughput.
void BM_UsableSubnetsIntoSchema(benchmark::State& state) {
  for (auto _ : state) OursRead<ListUsableSubnetsResult>(Usable().text, kUsableSubnets);
  state.SetBytesProcessed(state.iterations() * Usable().text.size());
}
BENCHMARK(BM_UsableSubnetsIntoSchema)->Unit(benchmark::kMillisecond);

void BM_UsableSubnetsJsoncpp(benchmark::State& state) {
  for (auto _ : state) JsoncppRead(Usable().text, kUsableSubnets);
  state.SetBytesProcessed(state.iterations() * Usable().text.size());
}
BENCHMARK(BM_UsableSubnetsJsoncpp)->Unit(benchmark::kMillisecond);

void BM_InstancesIntoSchema(benchmark::State& state) {
  for (auto _ : state) OursRead<ListVirtualMachinesResult>(Instances().text, kInstances);
  state.SetBytesProcessed(state.iterations() * Instances().text.size());
}
BENCHMARK(BM_InstancesIntoSchema)->Unit(benchmark::kMillisecond);

void BM_InstancesJsoncpp(benchmark::State& state) {
  for (auto _ : state) JsoncppRead(Instances().text, kInstances);
  state.SetBytesProcessed(state.iterations() * Instances().text.size());
}
BENCHMARK(BM_InstancesJsoncpp)->Unit(benchmark::kMillisecond);

// The message type has to match the body: the wrong one would fail the read or the item count and
// abort.
VELANTRA_PAIRING("5000 usable subnetworks into the schema / jsoncpp parse", "body", [] {
  return Pairing<ListUsableSubnetsResult>(Usable(), kUsableSubnets, false);
});
VELANTRA_PAIRING("5000 usable subnetworks into the schema / jq -c .", "body", [] {
  return Pairing<ListUsableSubnetsResult>(Usable(), kUsableSubnets, true);
});
VELANTRA_PAIRING("500 instances into the schema / jsoncpp parse", "body", [] {
  return Pairing<ListVirtualMachinesResult>(Instances(), kInstances, false);
});
VELANTRA_PAIRING("500 instances into the schema / jq -c .", "body", [] {
  return Pairing<ListVirtualMachinesResult>(Instances(), kInstances, true);
});

}  // namespace
}  // namespace velantra::kavix::cloud::gcp

using velantra::kavix::cloud::gcp::CountedAlloc;
using velantra::kavix::cloud::gcp::CountedFree;
// Replacement operators must be in the global namespace, and they take effect for the whole
// program, including the libraries it links.
void* operator new(size_t size) { return CountedAlloc(size); }
void* operator new[](size_t size) { return CountedAlloc(size); }
// The nothrow form reports failure by a null pointer, so the exception from CountedAlloc is caught
// here; escaping a noexcept function would terminate the program.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return CountedAlloc(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
// Every block from the forms above comes from malloc through CountedAlloc, so all the delete forms
// must end in CountedFree to keep the count balanced.
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
// The size passed in is ignored: it is the requested size, while the count was raised by the
// usable size.
void operator delete(void* p, size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, size_t) noexcept { CountedFree(p); }

VELANTRA_PAIRED_MAIN();
