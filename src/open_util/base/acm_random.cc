/*
 * Produces pseudo-random draws from one atomic 32-bit state, and separately fills buffers from
 * OpenSSL's generator. Next() is the one place that advances the state; the integer, ratio, Zipf,
 * Pareto and buffer draws are all built on it. Concurrent Next() calls need no lock, but RndZipf
 * also updates plain cache fields.
 */
#include "open_util/base/acm_random.h"

#include <sys/time.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstring>

#include <glog/logging.h>
#include <openssl/rand.h>

namespace velantra {

namespace {

// Computes 16807 * s modulo 2^31 - 1 without 64-bit arithmetic. Since 2^31 leaves remainder 1,
// bits from position 31 up are added back at the bottom. For s = 131072, hi is 33614, lo becomes
// 55443456, and adding hi >> 15 = 1 gives 55443457.
uint32_t Step(uint32_t s) {
  uint32_t hi = 16807 * (s >> 16);
  uint32_t lo = 16807 * (s & 0xFFFF) + ((hi << 16) & 0x7FFF0000);
  if (lo & 0x80000000) lo = (lo & 0x7FFFFFFF) + 1;
  lo += hi >> 15;
  if (lo & 0x80000000) lo = (lo & 0x7FFFFFFF) + 1;
  return lo;
}

void Mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= b; a -= c; a ^= c >> 13;
  b -= c; b -= a; b ^= a << 8;
  c -= a; c -= b; c ^= b >> 13;
  a -= b; a -= c; a ^= c >> 12;
  b -= c; b -= a; b ^= a << 16;
  c -= a; c -= b; c ^= b >> 5;
  a -= b; a -= c; a ^= c >> 3;
  b -= c; b -= a; b ^= a << 10;
  c -= a; c -= b; c ^= b >> 15;
}

uint32_t LittleEndianWord(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

int32_t ACMRandom::Next() {
  uint32_t s = seed_.load();
  // Step(0) is 0, so a zero state would never move.
  if (s == 0) {
    // Only a zero seed pays for this swap; whoever wins, the word is set.
    seed_.compare_exchange_strong(s, kZeroSeedReplacement);
    s = seed_.load();
  }
  uint32_t next;
  // A failed exchange reloads s, so the step is recomputed from the newest state and no two
  // callers consume the same one.
  do {
    next = Step(s);
  } while (!seed_.compare_exchange_weak(s, next));
  return static_cast<int32_t>(next);
}

int64_t ACMRandom::Next64() {
  const int64_t a = Next();
  const int64_t b = Next();
  // Treats the draws as two digits: a = 2, b = 5 gives 2147483651.
  return (a - 1) * 2147483646 + b;
}

int32_t ACMRandom::Uniform(int32_t n) {
  // n + 1 would overflow here.
  if (n == INT_MAX) return Next();
  return Next() % (n + 1);
}

int64_t ACMRandom::RndZipf(double exponent, int64_t n) {
  if (n != zipf_n_ || !(exponent == zipf_exponent_)) {
    zipf_n_ = n;
    zipf_exponent_ = exponent;
    double sum = 0;
    for (int64_t i = 1; i <= n; ++i) sum += 1.0 / std::pow(static_cast<double>(i), exponent);
    zipf_norm_ = 1.0 / sum;
  }
  double u;
  do {
    u = RndDouble();
  } while (u == 0.0 || u == 1.0);
  double sum = 0;
  // Walks the cumulative probabilities until they reach u. With n = 2 and exponent 1 they are 2/3
  // and 1, so u = 0.5 gives rank 1 and u = 0.9 gives rank 2.
  for (int64_t i = 1; i <= n; ++i) {
    sum += zipf_norm_ / std::pow(static_cast<double>(i), exponent);
    if (sum >= u) return i;
  }
  return n - 1;
}

int64_t ACMRandom::RndPareto(double scale, double shape) {
  const double u = RndDouble();
  return static_cast<int64_t>(scale / std::pow(u, 1.0 / shape) * 1000);
}

void ACMRandom::FillRandomBuf(void* buf, size_t len) {
  auto* p = static_cast<unsigned char*>(buf);
  int64_t r = Next64();
  auto advance = [&r] {
    const uint64_t product = static_cast<uint64_t>(r) * 0x9e37fffffffc0001ULL;
    r = static_cast<int64_t>(product) >> 3;
  };
  while (len > 0) {
    size_t n;
    // Takes the largest piece that fits: 13 bytes go out as 8, 4 and 1.
    if (len >= 8) {
      n = 8;
    } else if (len >= 4) {
      n = 4;
    } else if (len == 1) {
      *p = static_cast<unsigned char>(r);
      return;
    } else {
      n = 2;
    }
    memcpy(p, &r, n);  // little-endian: the low n bytes
    p += n;
    len -= n;
    advance();
  }
}

int32_t ACMRandom::HostnamePidTimeSeed() {
  char name[4096 + 12];
  if (gethostname(name, 4096) != 0) {
    strcpy(name, "default-hostname");
  }
  name[4095] = '\0';
  const size_t len = strlen(name);
  // The loop below reads whole 12-byte blocks, so the last one may run past the name; these zeros
  // make that tail defined.
  memset(name + len, 0, 12);
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  uint32_t a = static_cast<uint32_t>(getpid());
  uint32_t b = static_cast<uint32_t>(tv.tv_sec) + static_cast<uint32_t>(tv.tv_usec);
  uint32_t c = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(name);
  for (size_t i = 0; i < len; i += 12) {
    a += LittleEndianWord(bytes + i);
    b += LittleEndianWord(bytes + i + 4);
    c += LittleEndianWord(bytes + i + 8);
    Mix(a, b, c);
  }
  c += static_cast<uint32_t>(len);
  Mix(a, b, c);
  return static_cast<int32_t>(c);
}

ACMRandom* ACMRandom::Singleton() {
  static ACMRandom instance(HostnamePidTimeSeed());
  return &instance;
}

bool SecureRandomBytes(void* buf, size_t len) {
  auto* p = static_cast<unsigned char*>(buf);
  while (len > 0) {
    // RAND_bytes takes an int length, so larger requests are split.
    const int chunk = static_cast<int>(std::min<size_t>(len, INT_MAX));
    if (RAND_bytes(p, chunk) != 1) {
      LOG(ERROR) << "Secure random generator failed";
      return false;
    }
    p += chunk;
    len -= static_cast<size_t>(chunk);
  }
  return true;
}

}  // namespace velantra
