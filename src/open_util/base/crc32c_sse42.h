// CRC-32C (Castagnoli polynomial, as used by iSCSI), extended incrementally
// over buffers. Values are finished CRCs (initial all ones, final
// inversion): Extend(Extend(0, a), b) is the CRC of a followed by b.

#ifndef OPEN_UTIL_BASE_CRC32C_SSE42_H_
#define OPEN_UTIL_BASE_CRC32C_SSE42_H_

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace velantra::crc32c {

// Extends 'crc' over 'size' bytes at 'buf' with the fastest implementation
// this processor supports, chosen once before main.
uint32_t Extend(uint32_t crc, const char* buf, size_t size);

// Extends 'crc' over the regions in order, as Extend over each would, but
// without restarting the long-run path at every region boundary (a buffer
// of 4 KiB pages is one stream).
uint32_t ExtendRegions(uint32_t crc, const iovec* iov, size_t count);

// "Supported on x86" or "Not supported on x86": whether the processor has
// the SSE4.2 crc32 instruction.
std::string IsFastCrc32Supported();

// Whether the processor has the PCLMULQDQ carry-less multiply.
bool HasPCLMULQDQ();

// Whether the processor (and the operating system) can run the 256-bit
// carry-less multiply with AVX2.
bool HasVPCLMULQDQ();

// The implementations Extend chooses from; all give identical results.
// All but the table need SSE4.2; the three-way form and the folds need
// PCLMULQDQ, the 256-bit folds also HasVPCLMULQDQ(). The folds take flat
// runs under 4 KiB, and region lists under 512 bytes, through the three-way
// form.
uint32_t ExtendTable(uint32_t crc, const char* buf, size_t size);
uint32_t ExtendSse42(uint32_t crc, const char* buf, size_t size);
uint32_t ExtendSse42ThreeWay(uint32_t crc, const char* buf, size_t size);
uint32_t ExtendClmulFold(uint32_t crc, const char* buf, size_t size);
uint32_t ExtendVpclmulFold(uint32_t crc, const char* buf, size_t size);
uint32_t ExtendRegionsClmulFold(uint32_t crc, const iovec* iov, size_t count);
uint32_t ExtendRegionsVpclmulFold(uint32_t crc, const iovec* iov, size_t count);

}  // namespace velantra::crc32c

#endif  // OPEN_UTIL_BASE_CRC32C_SSE42_H_
