// Byte streams: the abstraction every file and container stream implements.
//
// Virtual operations in slot order:
//   0 GetSize, 1 SetSize (32-bit), 2 SetSize64, 3 Read, 4 Write,
//   5 Seek (32-bit), 6 Seek64.
// Non-virtual conveniences: Position, SetPosition, ReadBuffer, WriteBuffer.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace partexa {

enum class SeekOrigin : int { Beginning = 0, Current = 1, End = 2 };

// Raised by ReadBuffer / WriteBuffer when fewer bytes move than asked.
class StreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class StreamReadError : public StreamError {
 public:
  StreamReadError() : StreamError("Stream read error") {}
  explicit StreamReadError(const std::string& what) : StreamError(what) {}
};
class StreamWriteError : public StreamError {
 public:
  StreamWriteError() : StreamError("Stream write error") {}
  explicit StreamWriteError(const std::string& what) : StreamError(what) {}
};

class ByteStream {
 public:
  ByteStream() = default;
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;
  virtual ~ByteStream() = default;

  // Slot 0: by default found by seeking to the end and back.
  virtual int64_t GetSize();
  // Slot 1.
  virtual void SetSize(int32_t newSize) = 0;
  // Slot 2: by default forwards to slot 1 (fails beyond 32 bits).
  virtual void SetSize64(int64_t newSize);
  // Slot 3: reads up to count bytes, gives the count read.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  // Slot 4: writes count bytes, gives the count written.
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  // Slot 5: moves to offset from origin, gives the new position.
  virtual int32_t Seek(int32_t offset, SeekOrigin origin) = 0;
  // Slot 6: by default forwards to slot 5.
  virtual int64_t Seek64(int64_t offset, SeekOrigin origin);

  int64_t Position() { return Seek64(0, SeekOrigin::Current); }
  void SetPosition(int64_t pos) { Seek64(pos, SeekOrigin::Beginning); }

  // Exactly count bytes or StreamReadError / StreamWriteError.
  void ReadBuffer(void* buffer, int32_t count);
  void WriteBuffer(const void* buffer, int32_t count);
};

// A stream read once from start to end (a pipe, a decoder, a counting
// wrapper): it cannot be written, sized or moved, and where it stands is the
// count of bytes read. `name` stands for it in messages. Derived classes
// give their bytes through ReadSome.
class ForwardReader : public ByteStream {
 public:
  explicit ForwardReader(std::string name) : name_(std::move(name)) {}

  int64_t GetSize() override { return -1; }  // not known, unless a derived class knows it
  void SetSize(int32_t newSize) override;     // StreamWriteError
  int32_t Read(void* buffer, int32_t count) final;
  int32_t Write(const void* buffer, int32_t count) override;  // StreamWriteError
  int32_t Seek(int32_t offset, SeekOrigin origin) override;
  // Only where it stands; any move is StreamReadError.
  int64_t Seek64(int64_t offset, SeekOrigin origin) override;

  const std::string& Name() const { return name_; }

 protected:
  // Up to `count` (> 0) bytes; 0 at the end.
  virtual int32_t ReadSome(uint8_t* buffer, int32_t count) = 0;

 private:
  std::string name_;
  int64_t read_ = 0;
};

// A growable stream in memory.
class MemoryStream : public ByteStream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::vector<uint8_t> initial) : data_(std::move(initial)) {}

  int64_t GetSize() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int32_t newSize) override;
  void SetSize64(int64_t newSize) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, SeekOrigin origin) override;
  int64_t Seek64(int64_t offset, SeekOrigin origin) override;

  const std::vector<uint8_t>& Data() const { return data_; }
  std::vector<uint8_t>& Data() { return data_; }

 private:
  std::vector<uint8_t> data_;
  int64_t pos_ = 0;
};

}  // namespace partexa
