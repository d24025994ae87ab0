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
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace eq {

// ---- Errors ----------------------------------------------------------------

class ObjectStreamError : public std::runtime_error {
  public:
    explicit ObjectStreamError(const std::string& msg, std::string detail = {})
        : std::runtime_error(msg), detail_(std::move(detail)) {}
    // Why loading failed, when this error stands for another one (for
    // diagnostics; the message itself is the fixed text).
    const std::string& detail() const { return detail_; }

  private:
    std::string detail_;
};
// A stream ended before the bytes asked for ("Stream read error").
class StreamReadError : public ObjectStreamError {
  public:
    using ObjectStreamError::ObjectStreamError;
};
class StreamWriteError : public ObjectStreamError {
  public:
    using ObjectStreamError::ObjectStreamError;
};
// A file could not be opened or created; the message names the file and the
// system's reason.
class FileOpenError : public ObjectStreamError {
  public:
    using ObjectStreamError::ObjectStreamError;
};
class FileCreateError : public ObjectStreamError {
  public:
    using ObjectStreamError::ObjectStreamError;
};
class ListIndexError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
class ClassNotFoundError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// ---- Streams -----------------------------------------------------------------

class ByteStream {
  public:
    virtual ~ByteStream() = default;
    // Reads up to count bytes; returns how many were read.
    virtual size_t read(void* buffer, size_t count) = 0;
    virtual void write(const void* buffer, size_t count) = 0;
    virtual int64_t size() const = 0;
    virtual int64_t position() const = 0;
    int64_t remaining() const { return size() - position(); }

    // Exactly count bytes or StreamReadError.
    void readBuffer(void* buffer, size_t count);
    void writeBuffer(const void* buffer, size_t count) { write(buffer, count); }

    // Little-endian fields.
    uint8_t readByte();
    int16_t readInt16();
    int32_t readInt32();
    float readFloat();
    void writeByte(uint8_t v);
    void writeInt16(int16_t v);
    void writeInt32(int32_t v);
    void writeFloat(float v);
};

class MemoryStream : public ByteStream {
  public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<uint8_t> bytes) : data_(std::move(bytes)) {}
    size_t read(void* buffer, size_t count) override;
    void write(const void* buffer, size_t count) override;
    int64_t size() const override { return static_cast<int64_t>(data_.size()); }
    int64_t position() const override { return pos_; }
    void seek(int64_t pos) { pos_ = pos; }
    const std::vector<uint8_t>& Bytes() const { return data_; }

  private:
    std::vector<uint8_t> data_;
    int64_t pos_ = 0;
};

// A file opened for reading (Mode::Read) or created for writing (Mode::Create).
class FileStream : public ByteStream {
  public:
    enum class Mode { Read, Create };
    // Throws FileOpenError / FileCreateError with the file name and the reason.
    FileStream(const std::string& fileName, Mode mode);
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;
    size_t read(void* buffer, size_t count) override;
    void write(const void* buffer, size_t count) override;
    int64_t size() const override { return size_; }
    int64_t position() const override { return pos_; }
    // Flushes and closes; throws StreamWriteError when the data did not reach the file.
    void close();

  private:
    std::string name_;
    std::FILE* file_ = nullptr;
    int64_t size_ = 0;
    int64_t pos_ = 0;
};

// ---- Streamable objects and the class registry --------------------------------

// Root of the classes whose objects a ObjectList can stream.
class Streamable {
  public:
    virtual ~Streamable() = default;
    virtual std::string className() const = 0;
};

using ObjectReader = void (*)(Streamable* object, ByteStream& stream);
using ObjectWriter = void (*)(const Streamable* object, ByteStream& stream);
using ObjectFactory = Streamable* (*)();

struct ObjectClass {
    ObjectFactory create;
    ObjectReader read;
    ObjectWriter write;
};

// Adds (or replaces) the entry of className.
void registerObjectClass(ObjectReader read, ObjectWriter write, const std::string& className,
                         ObjectFactory create);
// Null when not registered. Only the first 63 characters of a name count.
const ObjectClass* findObjectClass(const std::string& className);

inline constexpr size_t kMaxClassNameLength = 63;

// One object record: name length byte, name, the object's own data.
// Throws ClassNotFoundError "Nil Source Class!" for a null object and
// "Source Class <name> not registered" for an unregistered class.
void writeObject(const Streamable* object, ByteStream& stream);
// Reads one record and returns the new object (owned by the caller). Throws
// ClassNotFoundError "Class <name> not registered", or a stream error.
Streamable* readObject(ByteStream& stream);

// ---- The list ----------------------------------------------------------------------

class ObjectList {
  public:
    ObjectList();
    virtual ~ObjectList();
    ObjectList(const ObjectList&) = delete;
    ObjectList& operator=(const ObjectList&) = delete;

    // Virtual operations in slot order.
    virtual void changed();
    virtual void changing();
    [[noreturn]] virtual void error(int index) const;
    virtual void grow();
    virtual void put(int index, Streamable* item);
    virtual Streamable* get(int index) const;
    virtual void freeItem(Streamable* item);
    // The "OBJ" stream: header, autoFree, item count, object records.
    virtual void readData(ByteStream& stream);
    virtual void writeData(ByteStream& stream) const;
    virtual void setUpdateState(bool updating);
    virtual int add(Streamable* item);
    // Adds an item the list is to own: freed here when add() throws.
    int adopt(std::unique_ptr<Streamable> item);

    void addObjects(const ObjectList& list);
    // Empties the list without freeing the items.
    void clear();
    // Frees every item (when autoFree) and empties the list.
    void freeAll();
    int indexOf(const Streamable* item) const;
    void insert(int index, Streamable* item);
    void beginUpdate();
    void endUpdate();
    void setCapacity(int capacity);
    void setCount(int count);

    int count() const { return count_; }
    int capacity() const { return capacity_; }
    Streamable* operator[](int index) const { return get(index); }

    // Opens the file and reads it with readData; any error after opening
    // becomes ObjectStreamError "Unable to load Object stream" (its detail says
    // why). A file that cannot be opened gives FileOpenError unchanged.
    void loadFromFile(const std::string& fileName);
    // Writes the file with writeData. The bytes go to a temporary file beside
    // it that then replaces it, so a failed write never destroys the old one.
    void saveToFile(const std::string& fileName) const;

    bool autoFree = true;
    std::function<void(ObjectList* sender)> onChange;
    std::function<void(ObjectList* sender)> onChanging;

  protected:
    std::vector<Streamable*> items_; // capacity_ entries
    int16_t count_ = 0;
    int16_t capacity_ = 0;
    int32_t updateCount_ = 0;
};

} // namespace eq
