// Zero-filled blocks from the platform's allocator: the split tables and
// the join buffers.
//
// Each block remembers the size it was asked for (ZeroFilledBlockSize), so
// a reader can bound its reads by the block it really has, whatever else
// claims to know its length.
#pragma once

#include <cstddef>

namespace qvx {

// The alignment of every block's first byte, on every platform. The blocks
// hold 32-bit table entries and bytes, so this is all that is promised:
// Windows' GlobalAlloc gives no more than 8 on 32-bit Windows.
inline constexpr std::size_t kZeroFilledBlockAlignment = 8;

// Where the platform has large pages (Linux), a reservation of this many
// bytes or more takes them from its first byte: a caller that expects a
// smaller block reserves less.
inline constexpr std::size_t kZeroFilledLargePageBytes = 2 * 1024 * 1024;

// A zero-filled block of `size` bytes from the platform's allocator, or nil
// (also for sizes past half the address space). Free it with
// ZeroFilledFree (nil is ignored).
void* ZeroFilledAlloc(std::size_t size);
void ZeroFilledFree(void* block);
// `block` grown to `size` bytes: its bytes, then zeros. The old block is
// gone on success; on failure (nil) it is left as it was. A size below the
// block's is refused.
void* ZeroFilledGrow(void* block, std::size_t size);
// The same, for a block that will likely grow on to about `reserve` bytes:
// when it cannot grow where it is (a heap block, or one whose reserved
// space is outgrown), or while it is at most a 16th of `reserve` and its
// reservation cannot hold `reserve`, it moves into address space set aside
// for `reserve` bytes (at least `size`), where the platform can, so that
// later growth up to `reserve` moves and copies nothing. Only address space is set aside:
// memory is taken as the block grows. Failing that, as ZeroFilledGrow.
void* ZeroFilledGrowReserving(void* block, std::size_t size, std::size_t reserve);
// Whether ZeroFilledGrowReserving moves a block that can grow to `room`
// bytes where it is (ZeroFilledRoomBytes) into a reservation, when it
// grows to `size` for a `reserve` expected: when the reservation would pay
// and the block outgrows its room, or its room cannot hold `reserve` while
// it is at most a 16th of that. Only the decision: the move itself may
// still fail, and the block then grows as ZeroFilledGrow does.
bool ZeroFilledGrowthMoves(std::size_t room, std::size_t size, std::size_t reserve);
// `block`, done growing, gives back the address space set aside for it that
// it will never use. On Linux the rest of its reservation is unmapped; on
// Windows, where part of a reservation cannot be released, a block whose
// reservation is more than twice its size moves into a block of its size.
// Its bytes and ZeroFilledBlockSize stay. Use the block returned (never
// nil, and `block` itself when nothing could be given back).
void* ZeroFilledShrinkToFit(void* block);
// Bytes [from, from + bytes) of `block` are about to be written: where the
// platform can take their pages in one call, it does, instead of one fault
// per page. Only a hint: the block and its bytes stay as they are, and a
// range past the block's end is cut to it.
void ZeroFilledPrepare(void* block, std::size_t from, std::size_t bytes);
// The byte size a block was allocated or last grown with (0 for nil).
std::size_t ZeroFilledBlockSize(const void* block);
// The bytes `block` can grow to where it is, without a move: past its size
// only for a block in a reservation (0 for nil).
std::size_t ZeroFilledRoomBytes(const void* block);

// For an owner that rewrites a block instead of taking a new one. It says
// where what it wrote ends: ZeroFilledMarkWritten zeroes what it had
// written past `bytes` before (only that: no more than it wrote), so the
// block reads as a new one past them again. 0 for nil and a new block.
std::size_t ZeroFilledWrittenBytes(const void* block);
void ZeroFilledMarkWritten(void* block, std::size_t bytes);
// `block` cut to `size` bytes, at most its size, for an owner that needs
// that much of it from now on: the first `size` bytes stay, and the memory
// past them goes back to the platform (Linux: the tail unmapped, or a heap
// block of its size; Windows: the pages decommitted, or a heap block of its
// size). Use the block returned: never nil, and `block` as it was, size
// included, when a block to move into cannot be had. What the owner wrote
// past `size` no longer counts as written.
void* ZeroFilledShrink(void* block, std::size_t size);

}  // namespace qvx
