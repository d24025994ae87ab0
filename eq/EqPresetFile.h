// SPDX-License-Identifier: MIT
// A list of objects that writes itself to a byte stream and reads itself
// back, creating each item by class name through a registry of streamable
// classes; the byte streams it works on; and the preset file format built on
// it.
//
// Threads: lists and streams are used from one thread at a time (the main
// thread in the player). The class registry is filled while the program
// starts and only read afterwards.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// ---- Errors ----------------------------------------------------------------

class EStreamError : public std::runtime_error {
  public:
    explicit EStreamError(const std::string& msg, std::string detail = {})
        : std::runtime_error(msg), detail_(std::move(detail)) {}
    // Why loading failed, when this error stands for another one (for
    // diagnostics; the message itself is the fixed text).
    const std::string& detail() const { return detail_; }

  private:
    std::string detail_;
};
// A stream ended before the bytes asked for ("Stream read error").
class EReadError : public EStreamError {
  public:
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
  public:
    using EStreamError::EStreamError;
};
// A file could not be opened or created; the message names the file and the
// system's reason.
class EFOpenError : public EStreamError {
  public:
    using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
  public:
    using EStreamError::EStreamError;
};
class EListError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
class EClassNotFound : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// ---- Streams -----------------------------------------------------------------

class TStream {
  public:
    virtual ~TStream() = default;
    // Reads up to count bytes; returns how many were read.
    virtual size_t Read(void* buffer, size_t count) = 0;
    virtual void Write(const void* buffer, size_t count) = 0;
    virtual int64_t Size() const = 0;
    virtual int64_t Position() const = 0;
    int64_t Remaining() const { return Size() - Position(); }

    // Exactly count bytes or EReadError.
    void ReadBuffer(void* buffer, size_t count);
    void WriteBuffer(const void* buffer, size_t count) { Write(buffer, count); }

    // Little-endian fields.
    uint8_t ReadByte();
    int16_t ReadInt16();
    int32_t ReadInt32();
    float ReadFloat();
    void WriteByte(uint8_t v);
    void WriteInt16(int16_t v);
    void WriteInt32(int32_t v);
    void WriteFloat(float v);
};

class TMemoryStream : public TStream {
  public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<uint8_t> bytes) : data_(std::move(bytes)) {}
    size_t Read(void* buffer, size_t count) override;
    void Write(const void* buffer, size_t count) override;
    int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
    int64_t Position() const override { return pos_; }
    void Seek(int64_t pos) { pos_ = pos; }
    const std::vector<uint8_t>& Bytes() const { return data_; }

  private:
    std::vector<uint8_t> data_;
    int64_t pos_ = 0;
};

// A file opened for reading (fmOpenRead) or created for writing (fmCreate).
class TFileStream : public TStream {
  public:
    enum Mode { fmOpenRead, fmCreate };
    // Throws EFOpenError / EFCreateError with the file name and the reason.
    TFileStream(const std::string& fileName, Mode mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;
    size_t Read(void* buffer, size_t count) override;
    void Write(const void* buffer, size_t count) override;
    int64_t Size() const override { return size_; }
    int64_t Position() const override { return pos_; }
    // Flushes and closes; throws EWriteError when the data did not reach the file.
    void Close();

  private:
    std::string name_;
    std::FILE* file_ = nullptr;
    int64_t size_ = 0;
    int64_t pos_ = 0;
};

// ---- Streamable objects and the class registry --------------------------------

// Root of the classes whose objects a TObjectList can stream.
class TStreamable {
  public:
    virtual ~TStreamable() = default;
    virtual std::string ClassName() const = 0;
};

using TObjectReadProc = void (*)(TStreamable* object, TStream& stream);
using TObjectWriteProc = void (*)(const TStreamable* object, TStream& stream);
using TObjectFactory = TStreamable* (*)();

struct TRegisterRec {
    TObjectFactory create;
    TObjectReadProc read;
    TObjectWriteProc write;
};

// Adds (or replaces) the entry of className.
void RegisterObjectClass(TObjectReadProc read, TObjectWriteProc write, const std::string& className,
                         TObjectFactory create);
// Null when not registered. Only the first 63 characters of a name count.
const TRegisterRec* FindObjectClass(const std::string& className);

inline constexpr size_t kMaxClassNameLength = 63;

// One object record: name length byte, name, the object's own data.
// Throws EClassNotFound "Nil Source Class!" for a null object and
// "Source Class <name> not registered" for an unregistered class.
void WriteObject(const TStreamable* object, TStream& stream);
// Reads one record and returns the new object (owned by the caller). Throws
// EClassNotFound "Class <name> not registered", or a stream error.
TStreamable* ReadObject(TStream& stream);

// ---- The list ----------------------------------------------------------------------

class TObjectList {
  public:
    TObjectList();
    virtual ~TObjectList();
    TObjectList(const TObjectList&) = delete;
    TObjectList& operator=(const TObjectList&) = delete;

    // Virtual operations in slot order.
    virtual void Changed();
    virtual void Changing();
    [[noreturn]] virtual void Error(int index) const;
    virtual void Grow();
    virtual void Put(int index, TStreamable* item);
    virtual TStreamable* Get(int index) const;
    virtual void FreeItem(TStreamable* item);
    // The "OBJ" stream: header, AutoFree, item count, object records.
    virtual void ReadData(TStream& stream);
    virtual void WriteData(TStream& stream) const;
    virtual void SetUpdateState(bool updating);
    virtual int Add(TStreamable* item);

    void AddObjects(const TObjectList& list);
    // Empties the list without freeing the items.
    void Clear();
    // Frees every item (when AutoFree) and empties the list.
    void FreeAll();
    int IndexOf(const TStreamable* item) const;
    void Insert(int index, TStreamable* item);
    void BeginUpdate();
    void EndUpdate();
    void SetCapacity(int capacity);
    void SetCount(int count);

    int Count() const { return FCount; }
    int Capacity() const { return FCapacity; }
    TStreamable* operator[](int index) const { return Get(index); }

    // Opens the file and reads it with ReadData; any error after opening
    // becomes EStreamError "Unable to load Object stream" (its detail says
    // why). A file that cannot be opened gives EFOpenError unchanged.
    void LoadFromFile(const std::string& fileName);
    // Writes the file with WriteData. The bytes go to a temporary file beside
    // it that then replaces it, so a failed write never destroys the old one.
    void SaveToFile(const std::string& fileName) const;

    bool AutoFree = true;
    std::function<void(TObjectList* sender)> OnChange;
    std::function<void(TObjectList* sender)> OnChanging;

  protected:
    std::vector<TStreamable*> FItems; // FCapacity entries
    int16_t FCount = 0;
    int16_t FCapacity = 0;
    int32_t FUpdateCount = 0;
};
