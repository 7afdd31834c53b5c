// CRC-32C (Castagnoli polynomial, as used by iSCSI), extended incrementally
// over buffers. Values are finished CRCs (initial all ones, final
// inversion): Extend(Extend(0, a), b) is the CRC of a followed by b.

#ifndef OPEN_UTIL_BASE_CRC32C_SSE42_H_
#define OPEN_UTIL_BASE_CRC32C_SSE42_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace velantra::crc32c {

// Extends 'crc' over 'size' bytes at 'buf' with the fastest implementation
// this processor supports, chosen once before main.
uint32_t Extend(uint32_t crc, const char* buf, size_t size);

// "Supported on x86" or "Not supported on x86": whether the processor has
// the SSE4.2 crc32 instruction.
std::string IsFastCrc32Supported();

// Whether the processor has the PCLMULQDQ carry-less multiply.
bool HasPCLMULQDQ();

// The implementations Extend chooses from; all give identical results.
// The last two need SSE4.2 (and PCLMULQDQ for the three-way form).
uint32_t ExtendTable(uint32_t crc, const char* buf, size_t size);
uint32_t ExtendSse42(uint32_t crc, const char* buf, size_t size);
uint32_t ExtendSse42ThreeWay(uint32_t crc, const char* buf, size_t size);

}  // namespace velantra::crc32c

#endif  // OPEN_UTIL_BASE_CRC32C_SSE42_H_
