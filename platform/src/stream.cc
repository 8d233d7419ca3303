/*
 * Supplies what streams share: ByteStream builds whole-buffer transfers and 64-bit sizes and seeks
 * on the 32-bit operations of its derived classes. ForwardReader counts the bytes that ReadSome
 * delivers and refuses writes and moves, and MemoryStream keeps its contents in data_ with a
 * separate position. Since ByteStream's Seek64 calls Seek, a class whose Seek calls Seek64 must
 * override Seek64 too, or the two would call each other endlessly.
 */
#include "partexa/platform/stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace partexa {

// Moves to the end and back, so it needs a stream that can seek.
int64_t ByteStream::GetSize() {
  int64_t pos = Seek64(0, SeekOrigin::Current);
  int64_t size = Seek64(0, SeekOrigin::End);
  Seek64(pos, SeekOrigin::Beginning);
  return size;
}

void ByteStream::SetSize64(int64_t newSize) {
  if (newSize < 0 || newSize > std::numeric_limits<int32_t>::max())
    throw StreamWriteError("Stream size out of range");
  SetSize(static_cast<int32_t>(newSize));
}

int64_t ByteStream::Seek64(int64_t offset, SeekOrigin origin) {
  if (offset < std::numeric_limits<int32_t>::min() || offset > std::numeric_limits<int32_t>::max())
    throw StreamError("Stream seek out of range");
  return Seek(static_cast<int32_t>(offset), origin);
}

void ByteStream::ReadBuffer(void* buffer, int32_t count) {
  if (count < 0) throw StreamReadError();
  auto* p = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    int32_t n = Read(p + done, count - done);
    // A short read is simply continued; only one that brings nothing is an error. Bytes read
    // before that stay in the buffer.
    if (n <= 0) throw StreamReadError();
    done += n;
  }
}

void ByteStream::WriteBuffer(const void* buffer, int32_t count) {
  if (count < 0) throw StreamWriteError();
  auto* p = static_cast<const uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    int32_t n = Write(p + done, count - done);
    if (n <= 0) throw StreamWriteError();
    done += n;
  }
}

// --- ForwardReader -----------------------------------------------------------

void ForwardReader::SetSize(int32_t /*newSize*/) { throw StreamWriteError(name_ + ": read-only"); }

int32_t ForwardReader::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  // A negative result counts as 0, so the position never goes backwards.
  const int32_t n = std::max(ReadSome(static_cast<uint8_t*>(buffer), count), 0);
  read_ += n;
  return n;
}

int32_t ForwardReader::Write(const void* /*buffer*/, int32_t /*count*/) { throw StreamWriteError(name_ + ": read-only"); }

int32_t ForwardReader::Seek(int32_t offset, SeekOrigin origin) {
  return static_cast<int32_t>(std::min<int64_t>(Seek64(offset, origin), std::numeric_limits<int32_t>::max()));
}

int64_t ForwardReader::Seek64(int64_t offset, SeekOrigin origin) {
  // Only asking for the current position is allowed, that is, offset 0 from Current.
  if (offset != 0 || origin != SeekOrigin::Current) throw StreamReadError(name_ + ": cannot move in a stream");
  return read_;
}

// --- MemoryStream ------------------------------------------------------------

void MemoryStream::SetSize(int32_t newSize) { SetSize64(newSize); }

void MemoryStream::SetSize64(int64_t newSize) {
  if (newSize < 0 || newSize > std::numeric_limits<int32_t>::max())
    throw StreamWriteError("Stream size out of range");
  data_.resize(static_cast<size_t>(newSize));
  if (pos_ > newSize) pos_ = newSize;
}

int32_t MemoryStream::Read(void* buffer, int32_t count) {
  if (count <= 0 || pos_ >= static_cast<int64_t>(data_.size())) return 0;
  int64_t n = std::min<int64_t>(count, static_cast<int64_t>(data_.size()) - pos_);
  std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
  pos_ += n;
  return static_cast<int32_t>(n);
}

int32_t MemoryStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  int64_t end = pos_ + count;
  // Stores nothing and gives 0 when the end would pass the 32-bit limit; WriteBuffer turns that
  // into a StreamWriteError.
  if (end > std::numeric_limits<int32_t>::max()) return 0;
  // Also fills a gap left by a seek past the end: size 10, position 15 and count 5 grow the data
  // to 20, with zeros in bytes 10 to 14.
  if (end > static_cast<int64_t>(data_.size())) data_.resize(static_cast<size_t>(end));
  std::memcpy(data_.data() + pos_, buffer, static_cast<size_t>(count));
  pos_ = end;
  return count;
}

int32_t MemoryStream::Seek(int32_t offset, SeekOrigin origin) {
  return static_cast<int32_t>(Seek64(offset, origin));
}

int64_t MemoryStream::Seek64(int64_t offset, SeekOrigin origin) {
  int64_t base = origin == SeekOrigin::Beginning ? 0
                 : origin == SeekOrigin::Current ? pos_
                                                 : static_cast<int64_t>(data_.size());
  int64_t target = base + offset;
  if (target < 0) target = 0;  // as a memory stream: clamps below, may move past the end
  pos_ = target;
  return pos_;
}

}  // namespace partexa
