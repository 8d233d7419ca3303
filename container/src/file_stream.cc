/*
 * Puts a compressed container engine behind a stream interface and ties it to a file on disk.
 * Calls are handed on to inner_ once a container is known to be open, and several of the changing
 * calls first refuse a read-only stream. The file variant owns both the file and the engine, and
 * the engine works on a raw pointer to the file, so the file is opened first and released last. A
 * new level or protection is not applied in place: the file is renamed to a backup and written
 * again from it, a path both setters share.
 */
#include "partexa/container/file_stream.h"

#include <utility>

namespace partexa {

// --- TPLXAdvCompressedStream -------------------------------------------------------

TPLXAdvCompressedStream::~TPLXAdvCompressedStream() = default;

// After Close() or a failed rewrite inner_ is empty, and a forwarded call then ends in a Refused
// error instead of a null dereference.
TPLXStream& TPLXAdvCompressedStream::RequireInner(const char* operation) {
  if (!inner_) throw EPLXStreamError(std::string("TPLXAdvCompressedStream.") + operation + " - no container is open.",
                                       EPLXStreamError::Kind::Refused);
  return *inner_;
}

// Repeated before each transfer because the caller may assign OnProgress at any time and a rewrite
// replaces the engine.
void TPLXAdvCompressedStream::CopyEvent() {
  if (inner_) inner_->OnProgress = OnProgress;
}

void TPLXAdvCompressedStream::SetSize(int32_t newSize) {
  if (readOnly_) throw EPLXStreamError("TPLXAdvCompressedStream.SetSize - file is in read only mode.", EPLXStreamError::Kind::Refused);
  RequireInner("SetSize").SetSize(newSize);
}

int32_t TPLXAdvCompressedStream::Read(void* buffer, int32_t count) {
  TPLXStream& inner = RequireInner("Read");
  CopyEvent();
  return inner.Read(buffer, count);
}

int32_t TPLXAdvCompressedStream::Write(const void* buffer, int32_t count) {
  if (readOnly_) throw EPLXStreamError("TPLXAdvCompressedStream.Write - file is in read only mode.", EPLXStreamError::Kind::Refused);
  TPLXStream& inner = RequireInner("Write");
  CopyEvent();
  return inner.Write(buffer, count);
}

int32_t TPLXAdvCompressedStream::Seek(int32_t offset, SeekOrigin origin) {
  return RequireInner("Seek").Seek(offset, origin);
}

void TPLXAdvCompressedStream::SaveToStream(ByteStream* dest, bool ignoreErrors) {
  TPLXStream& inner = RequireInner("SaveToStream");
  CopyEvent();
  inner.SaveToStream(dest, ignoreErrors);
}

void TPLXAdvCompressedStream::LoadFromStream(ByteStream* source) {
  if (readOnly_) throw EPLXStreamError("TPLXAdvCompressedStream.LoadFromStream - file is in read only mode.",
                                         EPLXStreamError::Kind::Refused);
  TPLXStream& inner = RequireInner("LoadFromStream");
  CopyEvent();
  inner.LoadFromStream(source);
}

void TPLXAdvCompressedStream::SaveToFile(const std::string& fileName) {
  TPLXStream& inner = RequireInner("SaveToFile");
  CopyEvent();
  inner.SaveToFile(fileName);
}

void TPLXAdvCompressedStream::LoadFromFile(const std::string& fileName) {
  TPLXStream& inner = RequireInner("LoadFromFile");
  CopyEvent();
  inner.LoadFromFile(fileName);
}

int32_t TPLXAdvCompressedStream::GetCompressedSize() {
  int64_t size = RequireInner("GetCompressedSize").GetDataStream()->GetSize();
  // Clamped, not wrapped: a stream of 3000000000 bytes reports 2147483647.
  return size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(size);
}

double TPLXAdvCompressedStream::GetCompressionRate() { return RequireInner("GetCompressionRate").GetCompressionRate(); }

bool TPLXAdvCompressedStream::IsProtected() {
  // The level test comes first, so at clNone the answer is false even with no container open.
  return compressionLevel_ != clNone && RequireInner("IsProtected").IsProtected();
}

TPLXBaseStream* TPLXAdvCompressedStream::GetDataStream() { return RequireInner("GetDataStream").GetDataStream(); }

// --- TPLXFileStream ----------------------------------------------------------------

TPLXFileStream::TPLXFileStream(const std::string& fileName, uint16_t openMode, const std::string& password,
                               uint8_t level, int32_t reservedSize) {
  file_ = std::make_unique<FileStream>(fileName, openMode);
  SetPassword(password);
  readOnly_ = (openMode & 3) == 0;
  inner_ = std::make_unique<TPLXStream>(file_.get(), openMode == fmCreate, password, level, reservedSize);
  CopyEvent();
  // Read back from the engine, so the field holds the level in effect rather than the one asked
  // for.
  compressionLevel_ = inner_->CompressionLevel();
  openMode_ = openMode;
  fileName_ = fileName;
}

TPLXFileStream::~TPLXFileStream() {
  if (file_) {
    try {
      file_->Flush();
    } catch (...) {
      // A destructor cannot report; Close() does.
    }
  }
  inner_.reset();
  file_.reset();
}

void TPLXFileStream::Close() {
  // Flushing comes before anything is released: if it throws, file and engine are both still there
  // and the caller can try again. A second Close() finds no file and does nothing.
  if (file_) file_->Flush();
  inner_.reset();
  if (file_) file_->Close();
  file_.reset();
}

void TPLXFileStream::OpenEngine(uint16_t mode, bool createNew, const std::string& password, uint8_t level) {
  file_ = std::make_unique<FileStream>(fileName_, mode);
  inner_ = std::make_unique<TPLXStream>(file_.get(), createNew, password, level, 0);
  CopyEvent();
}

void TPLXFileStream::CloseEngine() {
  inner_.reset();
  file_.reset();
}

// Moves the file aside to name.bak, then `rewrite` creates the file anew
// from the old content. The rename never replaces an existing ".bak" file;
// when it cannot be done, the untouched file is opened again and the error
// goes to the caller. When the rewrite fails, the old content stays in the
// ".bak" file.
template <typename Rewrite>
void TPLXFileStream::RewriteThroughBackup(Rewrite&& rewrite) {
  const std::string bak = fileName_ + ".bak";
  CloseEngine();
  try {
    RenameFileNoReplace(fileName_, bak);
  } catch (...) {
    // Opening with fmCreate again would start the file anew and lose the content just kept, so a
    // stream that was created is reopened for reading and writing.
    OpenEngine(openMode_ == fmCreate ? fmOpenReadWrite : openMode_, false, password_, compressionLevel_);
    throw;
  }
  try {
    rewrite(bak);
  } catch (...) {
    // Drops the half-written file's handles. The object stays without a container afterwards, so
    // reads and writes throw and both setters return without effect.
    CloseEngine();
    throw;
  }
  DeleteFile(bak);
}

void TPLXFileStream::SetCompressionLevel(uint8_t level) {
  if (level == compressionLevel_ || readOnly_ || !inner_) return;
  if (FindLevel(level) == nullptr)
    throw EPLXStreamError("TPLXFileStream.SetCompressionLevel - invalid compression level.",
                          EPLXStreamError::Kind::Refused);
  // The new container gets a password only if the old one was protected and the new level is not
  // clNone. password_ itself stays, so a later SetProtected(true) can still use it.
  const std::string newPassword = IsProtected() && level != clNone ? password_ : std::string();
  RewriteThroughBackup([&](const std::string& bak) {
    {
      // `old` reads from bakFile and is declared after it, so it is destroyed first. The inner
      // scope closes the backup before the new file is reopened and before RewriteThroughBackup
      // deletes it.
      FileStream bakFile(bak, fmOpenRead);
      TPLXStream old(&bakFile, false, password_, clNone, 0);
      OpenEngine(fmCreate, true, newPassword, level);
      inner_->LoadFromStream(&old);
    }
    // The rewrite left the file open in create mode; a stream opened in another mode goes back to
    // that one.
    if (openMode_ != fmCreate) {
      CloseEngine();
      OpenEngine(openMode_, false, newPassword, level);
    }
    compressionLevel_ = inner_->CompressionLevel();
  });
}

void TPLXFileStream::SetProtected(bool value) {
  // The test of inner_ must precede IsProtected(), which throws when no container is open.
  if (readOnly_ || !inner_ || compressionLevel_ == clNone || value == IsProtected()) return;
  // Exactly one side of the copy uses password_: the new container when protection is switched on,
  // the old one when it is switched off.
  const std::string oldPassword = value ? std::string() : password_;
  const std::string newPassword = value ? password_ : std::string();
  const uint8_t level = compressionLevel_;
  RewriteThroughBackup([&](const std::string& bak) {
    FileStream bakFile(bak, fmOpenRead);
    TPLXStream old(&bakFile, false, oldPassword, clNone, 0);
    OpenEngine(fmCreate, true, newPassword, level);
    inner_->LoadFromStream(&old);
  });
}

}  // namespace partexa
