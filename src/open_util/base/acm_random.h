// The minimal standard multiplicative congruential generator (16807 mod
// 2^31 - 1) with a lock-free step, for randomized choices: retry delays,
// picking a stub or a loop, sampling, fault-injection odds.
//
// NOT for anything an attacker may want to predict: its state is 31 bits and
// the default seed is host name, pid and time. Secrets, keys, nonces, tokens,
// SAS/JWT ids and temporary file names must use SecureRandomBytes().
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace velantra {

class ACMRandom {
 public:
  explicit ACMRandom(int32_t seed) { seed_.store(static_cast<uint32_t>(seed)); }

  ACMRandom(const ACMRandom&) = delete;
  ACMRandom& operator=(const ACMRandom&) = delete;

  // Next value in [1, 2^31 - 2] (2^31 - 1 for the two degenerate seeds).
  int32_t Next();

  // A 64-bit value from two steps.
  int64_t Next64();

  // Uniform in [0, n]; n >= 0.
  int32_t Uniform(int32_t n);
  // Uniform in [lo, hi]; lo <= hi.
  int32_t Uniform(int32_t lo, int32_t hi) { return Uniform(hi - lo) + lo; }

  // True with probability 1/n; n >= 1.
  bool OneIn(int32_t n) { return Uniform(1, n) == 1; }
  // True with probability p/100.
  bool Percentage(int32_t p) { return Next() % 10000 < p * 100; }

  // In (0, 1].
  float RndFloat() { return static_cast<float>(RndDouble()); }
  // In (0, 1).
  double RndDouble() { return Next() / 2147483647.0; }

  // A rank in [1, n] with probability proportional to 1 / rank^exponent.
  // Keeps a cache: not for concurrent use on one generator.
  int64_t RndZipf(double exponent, int64_t n);

  // scale / u^(1/shape) * 1000 for a uniform u.
  int64_t RndPareto(double scale, double shape);

  // Fills len bytes from one Next64() draw.
  void FillRandomBuf(void* buf, size_t len);

  static int32_t HostnamePidTimeSeed();
  static int32_t DeterministicSeed() { return 0; }

  // The process-wide generator.
  static ACMRandom* Singleton();

 private:
  static constexpr uint32_t kZeroSeedReplacement = 352142851;

  std::atomic<uint32_t> seed_;
  double zipf_norm_ = -1.0;
  int64_t zipf_n_ = -1;
  double zipf_exponent_ = -1.0;
};

// Cryptographically strong random bytes (OpenSSL). False when the generator
// could not be seeded; the buffer must then not be used.
bool SecureRandomBytes(void* buf, size_t len);

}  // namespace velantra
