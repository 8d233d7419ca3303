/*
 * Forwards size, read, write and seek calls to a wrapped stream and builds whole-content copies on
 * top of them. The copies go through the virtual calls, so a derived class that overrides the four
 * primitives gets working copies even with no wrapped stream. Saving runs inside SaveFramed, which
 * restores both positions and clears the error-tolerance flag on success and on failure. Loading
 * empties this stream first and then follows the source's position.
 */
#include "partexa/container/base_stream.h"

#include <algorithm>
#include <vector>

#include "partexa/platform/file.h"
#include "partexa/platform/memory.h"

namespace partexa {

TPLXBaseStream::TPLXBaseStream(ByteStream* stream) {
  if (stream == nullptr) throw EPLXStreamError("TPLXBaseStream.Create - Stream = nil.", EPLXStreamError::Kind::Refused);
  dataStream_ = stream;
}

// Dereferences the wrapped stream unchecked, as the three calls below do, so a class built with
// the default constructor must override all four.
void TPLXBaseStream::SetSize(int32_t newSize) {
  if (newSize != dataStream_->GetSize()) modified_ = true;
  dataStream_->SetSize(newSize);
}

int32_t TPLXBaseStream::Read(void* buffer, int32_t count) { return dataStream_->Read(buffer, count); }

int32_t TPLXBaseStream::Write(const void* buffer, int32_t count) {
  // Set before the write, so a write that throws still leaves the mark.
  if (count > 0) modified_ = true;
  return dataStream_->Write(buffer, count);
}

int32_t TPLXBaseStream::Seek(int32_t offset, SeekOrigin origin) { return dataStream_->Seek(offset, origin); }

void TPLXBaseStream::DoProgress(double percent) {
  if (OnProgress && !progressMuted_) OnProgress(this, percent);
}

void TPLXBaseStream::SaveFramed(ByteStream* dest, const std::function<void()>& copy) {
  const int64_t ownPos = Position();
  const int64_t destPos = dest->Position();
  SetPosition(0);
  progressMuted_ = false;
  DoProgress(0);
  try {
    copy();
  } catch (...) {
    progressMuted_ = false;
    ignoreErrors_ = false;
    // A failure while restoring is swallowed so that the rethrow below passes on the error from
    // `copy`.
    try {
      SetPosition(ownPos);
      dest->SetPosition(destPos);
    } catch (...) {
    }
    DoProgress(100);
    throw;
  }
  ignoreErrors_ = false;
  SetPosition(ownPos);
  dest->SetPosition(destPos);
  DoProgress(100);
}

void TPLXBaseStream::SaveToStream(ByteStream* dest, bool ignoreErrors) {
  if (dest == nullptr) throw StreamWriteError();
  SaveFramed(dest, [&] {
    int64_t copied = 0;
    int64_t total = GetSize();
    // No larger than the content: a few bytes in large blocks need no
    // block-sized buffer.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::clamp<int64_t>(total, 0, copyBufferSize_)), 0);
    const auto room = static_cast<int64_t>(buffer.size());
    // What passes through may be a protected container's plain bytes.
    const WipeOnExit wipeBuffer(buffer);
    ignoreErrors_ = ignoreErrors;
    while (copied < total) {
      // With 2,500,000 bytes and the default buffer size the chunks are 1,048,576, 1,048,576 and
      // 402,848, reported as about 41.9, 83.9 and 100 percent. The size is read again for the last
      // chunk, and content that has shrunk meanwhile ends the loop.
      int64_t chunk = copyBufferSize_ < total - copied ? copyBufferSize_ : GetSize() - copied;
      if (chunk <= 0) break;
      // A progress handler can raise the copy buffer size during the copy, but the buffer keeps
      // its first length.
      if (chunk > room) chunk = room;
      progressMuted_ = true;
      ReadBuffer(buffer.data(), static_cast<int32_t>(chunk));
      dest->WriteBuffer(buffer.data(), static_cast<int32_t>(chunk));
      progressMuted_ = false;
      copied += chunk;
      long double size = static_cast<long double>(GetSize());
      DoProgress(size > 0 ? static_cast<double>(static_cast<long double>(copied) / size * 100.0L) : 100.0);
    }
  });
}

void TPLXBaseStream::LoadFromStream(ByteStream* source) {
  if (source == nullptr) throw StreamReadError();
  modified_ = true;
  int64_t ownPos = Position();
  int64_t sourcePos = source->Position();
  source->SetPosition(0);
  SetSize(0);
  SetPosition(0);
  progressMuted_ = false;
  DoProgress(0);
  int64_t sourceSize = source->GetSize();
  std::vector<uint8_t> buffer(static_cast<size_t>(std::clamp<int64_t>(sourceSize, 0, copyBufferSize_)), 0);
  const auto room = static_cast<int64_t>(buffer.size());
  // The source's own position drives the loop, so each read must advance it.
  for (int64_t pos = source->Position(); pos < sourceSize; pos = source->Position()) {
    int64_t left = sourceSize - pos;
    int64_t chunk = room < left ? room : left;
    progressMuted_ = true;
    try {
      source->ReadBuffer(buffer.data(), static_cast<int32_t>(chunk));
      WriteBuffer(buffer.data(), static_cast<int32_t>(chunk));
    } catch (...) {
      progressMuted_ = false;
      throw;
    }
    progressMuted_ = false;
    DoProgress(static_cast<double>(static_cast<long double>(source->Position()) /
                                   static_cast<long double>(sourceSize) * 100.0L));
  }
  SetPosition(ownPos);
  source->SetPosition(sourcePos);
  DoProgress(100);
  // A progress handler may have cleared the mark during the copy.
  modified_ = true;
}

void TPLXBaseStream::SaveToFile(const std::string& fileName) {
  FileStream file(fileName, fmCreate);
  SaveToStream(&file, false);
  file.Close();
}

void TPLXBaseStream::LoadFromFile(const std::string& fileName) {
  FileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(&file);
}

TPLXBaseCompressedStream::~TPLXBaseCompressedStream() { SecureWipe(password_); }

void TPLXBaseCompressedStream::SetPassword(const std::string& password) {
  // Wiped first, because assignment may free or only partly overwrite the old characters.
  SecureWipe(password_);
  password_ = password;
}

}  // namespace partexa
