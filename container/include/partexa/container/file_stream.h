// The file container: a container kept in a named file, with the read-only
// rule and whole-file changes of level and protection.
//
// Typical use:
//   TPLXFileStream out(path, fmCreate, password, clPpmNormal, 0);
//   out.OnProgress = [&](TPLXBaseStream*, double pct) { ... };
//   out.LoadFromFile(source);
//   out.Close();            // or let the destructor flush and close
//
//   TPLXFileStream in(path, fmOpenReadWrite, password, clNone, 0);
//   in.SaveToFile(rebuilt);
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "partexa/container/base_stream.h"
#include "partexa/container/plx_stream.h"
#include "partexa/platform/file.h"

namespace partexa {

// Forwards every operation to an inner engine and refuses changes when
// opened without write access.
class TPLXAdvCompressedStream : public TPLXBaseCompressedStream {
 public:
  ~TPLXAdvCompressedStream() override;

  void SetSize(int32_t newSize) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, SeekOrigin origin) override;

  void SaveToStream(ByteStream* dest, bool ignoreErrors = false) override;
  void LoadFromStream(ByteStream* source) override;
  void SaveToFile(const std::string& fileName) override;
  void LoadFromFile(const std::string& fileName) override;

  int32_t GetCompressedSize() override;
  double GetCompressionRate() override;
  bool IsProtected() override;
  TPLXBaseStream* GetDataStream() override;

  bool ReadOnly() const { return readOnly_; }
  // The engine doing the work (null only while a whole-file change runs).
  TPLXStream* Inner() const { return inner_.get(); }

 protected:
  TPLXAdvCompressedStream() = default;

  TPLXStream& RequireInner(const char* operation);
  void CopyEvent();

  bool readOnly_ = false;
  std::unique_ptr<TPLXStream> inner_;
};

class TPLXFileStream : public TPLXAdvCompressedStream {
 public:
  // Opens `fileName` in `openMode` (fmCreate creates or empties it) and puts
  // an engine on it: a new container at `level` with fmCreate, otherwise
  // whatever the file holds. Read-only when the low two bits of the mode are 0.
  TPLXFileStream(const std::string& fileName, uint16_t openMode, const std::string& password,
                 uint8_t level, int32_t reservedSize);
  // Flushes the file to the disk and closes it (errors are not reported
  // here: call Close() to see them).
  ~TPLXFileStream() override;

  // Rewrites the whole file at another level through a ".bak" copy.
  // Does nothing when the level is unchanged or the file is read-only.
  void SetCompressionLevel(uint8_t level) override;
  // Adds or removes the password protection of the whole file likewise.
  void SetProtected(bool value) override;

  // Flushes and closes now, reporting failures; the object is then unusable.
  void Close();

  const std::string& FileName() const { return fileName_; }

 private:
  void OpenEngine(uint16_t mode, bool createNew, const std::string& password, uint8_t level);
  void CloseEngine();
  template <typename Rewrite>
  void RewriteThroughBackup(Rewrite&& rewrite);

  std::unique_ptr<FileStream> file_;
  uint16_t openMode_ = 0;
  std::string fileName_;
};

}  // namespace partexa
