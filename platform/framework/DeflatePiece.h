#pragma once
// One piece of a raw deflate stream that several threads write side by
// side: each piece is compressed on its own (libdeflate, which is several
// times faster than zlib at the same level) and the pieces, written one
// after the other, are one valid stream.
#include <cstddef>

namespace fw {

// The most deflatePiece or storePiece writes for size bytes of input.
std::size_t deflatePieceBound(std::size_t size);

// Deflates size bytes at data into out (room for deflatePieceBound(size)
// bytes) at level (libdeflate's levels; 6 gives zlib's default ratio). A
// piece that isn't the last marks none of its blocks final and ends on a
// byte boundary with an empty stored block, as zlib's sync flush ends a
// piece, so the next piece's blocks follow it directly. Returns the bytes
// written, 0 when compressing failed.
std::size_t deflatePiece(const char* data, std::size_t size, bool last, int level, char* out, std::size_t capacity);

// The data as stored blocks, for data that deflate wouldn't shrink; the
// stream before it ended on a byte boundary. Returns the bytes written, 0
// when out is too small.
std::size_t storePiece(const char* data, std::size_t size, bool last, char* out, std::size_t capacity);

// What storePiece writes for size bytes, without writing it.
std::size_t storedPieceSize(std::size_t size);

}  // namespace fw
