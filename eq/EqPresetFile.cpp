// SPDX-License-Identifier: MIT
#include "eq/EqPresetFile.h"

#include "platform/TempFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace eq {

namespace {

// insert, grow, setCapacity and setCount all stop at this bound, so the int16_t count and capacity
// never wrap.
constexpr int kMaxListCount = 32767; // Count and Capacity are 16-bit

// A function-local static is built on its first call, so registrations made from other files'
// static initialisers find it ready whatever their order.
std::map<std::string, ObjectClass>& classRegistry() {
    static std::map<std::string, ObjectClass> registry;
    return registry;
}

// Registration, lookup and writeObject all cut names to 63 characters, so names sharing those
// characters share one entry and every written name fits its one-byte length.
std::string lookupName(const std::string& name) {
    return name.substr(0, kMaxClassNameLength);
}

} // namespace

// ---- Streams -------------------------------------------------------------------

void ByteStream::readBuffer(void* buffer, size_t count) {
    // A zero count never touches the stream; any short read, as at a MemoryStream's end, throws.
    if (count > 0 && read(buffer, count) != count) throw StreamReadError("Stream read error");
}

uint8_t ByteStream::readByte() {
    uint8_t v;
    readBuffer(&v, 1);
    return v;
}

int16_t ByteStream::readInt16() {
    uint8_t b[2];
    readBuffer(b, 2);
    // Low byte first: {0xFE, 0xFF} gives 0xFFFE, which the cast turns into -2.
    return static_cast<int16_t>(b[0] | (b[1] << 8));
}

int32_t ByteStream::readInt32() {
    uint8_t b[4];
    readBuffer(b, 4);
    // Each byte is widened to uint32_t before shifting, so b[3] << 24 never shifts into a signed
    // int's sign bit.
    return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                                uint32_t(b[3]) << 24);
}

float ByteStream::readFloat() {
    const uint32_t bits = static_cast<uint32_t>(readInt32());
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

void ByteStream::writeByte(uint8_t v) {
    writeBuffer(&v, 1);
}

void ByteStream::writeInt16(int16_t v) {
    const uint16_t u = static_cast<uint16_t>(v);
    const uint8_t b[2] = {uint8_t(u), uint8_t(u >> 8)};
    writeBuffer(b, 2);
}

void ByteStream::writeInt32(int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    const uint8_t b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
    writeBuffer(b, 4);
}

void ByteStream::writeFloat(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    writeInt32(static_cast<int32_t>(bits));
}

size_t MemoryStream::read(void* buffer, size_t count) {
    // left is clamped at 0 for a position past the end, so such a read copies nothing and returns
    // 0.
    const int64_t left = std::max<int64_t>(0, size() - pos_);
    const size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(count)));
    if (n > 0) std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += static_cast<int64_t>(n);
    return n;
}

void MemoryStream::write(const void* buffer, size_t count) {
    if (count == 0) return;
    const size_t end = static_cast<size_t>(pos_) + count;
    // Writing past the end grows the vector over the gap: size 10, position 12 and 3 bytes resize
    // it to 15, leaving bytes 10 and 11 zero.
    if (end > data_.size()) data_.resize(end);
    std::memcpy(data_.data() + pos_, buffer, count);
    pos_ = static_cast<int64_t>(end);
}

FileStream::FileStream(const std::string& fileName, Mode mode) : name_(fileName) {
    if (mode == Mode::Create) {
        file_ = std::fopen(fileName.c_str(), "wb");
        if (!file_)
            throw FileCreateError("Cannot create file \"" + fileName + "\". " +
                                  std::strerror(errno));
        return;
    }
    // Opened without waiting: a FIFO or a device in a preset's place would
    // otherwise block the reader for ever.
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    std::string why;
    const bool opened = fd >= 0 && fstat(fd, &st) == 0;
    // A FIFO or device is refused here, before any read; a regular file gets F_SETFL 0, which
    // clears O_NONBLOCK so later reads block normally, while O_CLOEXEC, a descriptor flag, stays.
    if (opened && !S_ISREG(st.st_mode))
        why = "Not a regular file";
    else if (!opened || fcntl(fd, F_SETFL, 0) != 0 || !(file_ = fdopen(fd, "rb")))
        why = std::strerror(errno);
    // Once fdopen succeeds file_ owns the descriptor; until then it is closed here.
    if (!file_) {
        if (fd >= 0) ::close(fd);
        throw FileOpenError("Cannot open file \"" + fileName + "\". " + why);
    }
    size_ = st.st_size;
}

FileStream::~FileStream() {
    if (file_) std::fclose(file_);
}

size_t FileStream::read(void* buffer, size_t count) {
    const size_t n = file_ ? std::fread(buffer, 1, count, file_) : 0;
    pos_ += static_cast<int64_t>(n);
    return n;
}

void FileStream::write(const void* buffer, size_t count) {
    if (!file_ || std::fwrite(buffer, 1, count, file_) != count)
        throw StreamWriteError("Stream write error");
    pos_ += static_cast<int64_t>(count);
    size_ = std::max(size_, pos_);
}

void FileStream::close() {
    if (!file_) return;
    // fsync after fflush so the bytes reach the disk, not just the kernel; fclose still runs when
    // either fails, and file_ is cleared before throwing.
    const bool ok = std::fflush(file_) == 0 && fsync(fileno(file_)) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!ok || !closed) throw StreamWriteError("Stream write error");
}

// ---- Registry and object records ----------------------------------------------------

void registerObjectClass(ObjectReader read, ObjectWriter write, const std::string& className,
                         ObjectFactory create) {
    classRegistry()[lookupName(className)] = ObjectClass{create, read, write};
}

const ObjectClass* findObjectClass(const std::string& className) {
    const auto& reg = classRegistry();
    const auto it = reg.find(lookupName(className));
    return it == reg.end() ? nullptr : &it->second;
}

void writeObject(const Streamable* object, ByteStream& stream) {
    if (!object) throw ClassNotFoundError("Nil Source Class!");
    const std::string name = lookupName(object->className());
    const ObjectClass* rec = findObjectClass(name);
    if (!rec) throw ClassNotFoundError("Source Class <" + name + "> not registered");
    // A 5-character name writes the byte 5, the five name bytes, then whatever the class's writer
    // emits.
    stream.writeByte(static_cast<uint8_t>(name.size()));
    stream.writeBuffer(name.data(), name.size());
    rec->write(object, stream);
}

Streamable* readObject(ByteStream& stream) {
    const uint8_t len = stream.readByte();
    std::string name(len, '\0');
    stream.readBuffer(name.data(), len);
    name = lookupName(name);
    const ObjectClass* rec = findObjectClass(name);
    if (!rec) throw ClassNotFoundError("Class <" + name + "> not registered");
    // unique_ptr deletes the new object if its reader throws; the caller owns it only after a full
    // read.
    std::unique_ptr<Streamable> obj(rec->create());
    rec->read(obj.get(), stream);
    return obj.release();
}

// ---- ObjectList --------------------------------------------------------------------------

ObjectList::ObjectList() = default;

ObjectList::~ObjectList() {
    onChange = nullptr;
    onChanging = nullptr;
    if (autoFree)
        for (int i = 0; i < count_; ++i)
            delete items_[i];
}

void ObjectList::changed() {
    // Between beginUpdate and endUpdate single changes are silent; the outermost endUpdate reports
    // the batch once.
    if (updateCount_ == 0 && onChange) onChange(this);
}

void ObjectList::changing() {
    if (updateCount_ == 0 && onChanging) onChanging(this);
}

void ObjectList::error(int index) const {
    throw ListIndexError("List index out of bounds (" + std::to_string(index) + ")");
}

void ObjectList::grow() {
    // Steps of 4, 8, then 16 give capacities 0, 4, 8, 16, 32; insert refuses a full list first, so
    // growing always adds at least one slot.
    const int delta = capacity_ >= 9 ? 16 : (capacity_ < 5 ? 4 : 8);
    setCapacity(std::min(capacity_ + delta, kMaxListCount));
}

void ObjectList::put(int index, Streamable* item) {
    if (index < 0 || index >= count_) error(index);
    // Storing the same pointer again does not free it; any other old item is freed when autoFree
    // is set.
    if (items_[index] != item) freeItem(items_[index]);
    items_[index] = item;
}

Streamable* ObjectList::get(int index) const {
    if (index < 0 || index >= count_) error(index);
    return items_[index];
}

void ObjectList::freeItem(Streamable* item) {
    if (autoFree) delete item;
}

void ObjectList::readData(ByteStream& stream) {
    beginUpdate();
    try {
        char header[4];
        stream.readBuffer(header, 4);
        // The comparison covers four bytes, including the NUL after OBJ.
        if (std::memcmp(header, "OBJ", 4) != 0) throw ObjectStreamError("Invalid Object stream");
        // Freed only after the header matches, so a stream of another kind leaves the list as it
        // was.
        freeAll();
        // The byte is read for the layout's sake; a list that creates its
        // items while reading owns them whatever the writer's list did.
        stream.readByte();
        const int n = stream.readInt16();
        // Bytes FF FF read as -1, which is rejected as a count.
        if (n < 0) throw ObjectStreamError("Invalid Object stream");
        // Room is reserved up front: count 0, capacity 4 and n = 10 give setCapacity(10).
        if (capacity_ - count_ < n) setCapacity(count_ + n);
        for (int i = 0; i < n; ++i) {
            // An error part-way keeps the items read so far in the list.
            adopt(std::unique_ptr<Streamable>(readObject(stream)));
        }
    } catch (...) {
        endUpdate();
        throw;
    }
    endUpdate();
}

void ObjectList::writeData(ByteStream& stream) const {
    stream.writeBuffer("OBJ", 4);
    stream.writeByte(autoFree ? 1 : 0);
    stream.writeInt16(count_);
    // A null item makes writeObject throw after the earlier records are already written.
    for (int i = 0; i < count_; ++i)
        writeObject(items_[i], stream);
}

void ObjectList::setUpdateState(bool updating) {
    // beginUpdate calls this with true on the outermost call and endUpdate with false on the last,
    // so listeners see one changing and one changed per batch.
    if (updating)
        changing();
    else
        changed();
}

int ObjectList::adopt(std::unique_ptr<Streamable> item) {
    // If add throws, item still owns the object and deletes it; the release below runs only once
    // add has returned.
    const int index = add(item.get());
    (void)item.release(); // the list holds it now
    return index;
}

int ObjectList::add(Streamable* item) {
    const int index = count_;
    insert(index, item);
    return index;
}

void ObjectList::addObjects(const ObjectList& list) {
    beginUpdate();
    try {
        for (int i = 0; i < list.count(); ++i)
            add(list.get(i));
    } catch (...) {
        endUpdate();
        throw;
    }
    endUpdate();
}

void ObjectList::clear() {
    // An empty list sends no notifications; otherwise storage is dropped, capacity back to 0,
    // without deleting the items.
    if (count_ == 0) return;
    changing();
    items_.clear();
    count_ = 0;
    capacity_ = 0;
    changed();
}

void ObjectList::freeAll() {
    for (int i = 0; i < count_; ++i) {
        Streamable* item = items_[i];
        items_[i] = nullptr;
        freeItem(item);
    }
    clear();
}

int ObjectList::indexOf(const Streamable* item) const {
    for (int i = 0; i < count_; ++i)
        if (items_[i] == item) return i;
    return -1;
}

void ObjectList::insert(int index, Streamable* item) {
    // index may equal count_ to append; a list already holding 32767 items is refused.
    if (index < 0 || index > count_ || count_ >= kMaxListCount) error(index);
    changing();
    if (count_ == capacity_) grow();
    // Shifts slots index up to count_ - 1 up by one: count 3, insert at 1 moves slots 1 and 2 to 2
    // and 3.
    std::move_backward(items_.begin() + index, items_.begin() + count_,
                       items_.begin() + count_ + 1);
    items_[index] = item;
    ++count_;
    changed();
}

void ObjectList::beginUpdate() {
    if (updateCount_ == 0) setUpdateState(true);
    ++updateCount_;
}

void ObjectList::endUpdate() {
    if (updateCount_ > 0 && --updateCount_ == 0) setUpdateState(false);
}

void ObjectList::setCapacity(int capacity) {
    if (capacity < count_ || capacity > kMaxListCount) error(capacity);
    items_.resize(static_cast<size_t>(capacity), nullptr);
    capacity_ = static_cast<int16_t>(capacity);
}

void ObjectList::setCount(int count) {
    if (count < 0 || count > kMaxListCount) error(count);
    if (count > capacity_) setCapacity(count);
    // Only new slots are nulled; shrinking drops the trailing items without freeing them.
    for (int i = count_; i < count; ++i)
        items_[i] = nullptr;
    count_ = static_cast<int16_t>(count);
}

void ObjectList::loadFromFile(const std::string& fileName) {
    FileStream file(fileName, FileStream::Mode::Read);
    try {
        readData(file);
    } catch (const std::exception& e) {
        // Only std::exception types are wrapped; the original message becomes the detail.
        throw ObjectStreamError("Unable to load Object stream", e.what());
    }
}

void ObjectList::saveToFile(const std::string& fileName) const {
    MemoryStream bytes;
    // Serialised to memory first, so an error from writeData throws before any file is touched.
    writeData(bytes);

    // A preset that is a link stays one: the link's target is replaced.
    const std::string target = platform::saveTarget(fileName);
    platform::removeStaleTempFiles(target);
    std::string tmp = platform::tempFileTemplate(target);
    // mkstemp fills in the template's trailing XXXXXX in place and creates the file with mode
    // 0600.
    const int fd = mkstemp(tmp.data());
    if (fd < 0)
        throw FileCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
    const auto fail = [&](const char* what) {
        const std::string why = std::strerror(errno);
        close(fd);
        unlink(tmp.c_str());
        throw FileCreateError(std::string(what) + " \"" + fileName + "\". " + why);
    };
    fchmod(fd, 0644);
    const uint8_t* p = bytes.Bytes().data();
    size_t left = bytes.Bytes().size();
    while (left > 0) {
        const ssize_t w = write(fd, p, left);
        if (w < 0) {
            // An interrupted write is retried; a partial write advances p and loops for the rest.
            if (errno == EINTR) continue;
            fail("Cannot write file");
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    // Synced before the rename so the name never points at a file whose data is still only cached.
    if (fsync(fd) != 0) fail("Cannot write file");
    if (close(fd) != 0) {
        const std::string why = std::strerror(errno);
        unlink(tmp.c_str());
        throw FileCreateError("Cannot write file \"" + fileName + "\". " + why);
    }
    // rename replaces target in one step within one file system, so readers see either the old
    // file or the whole new one.
    if (rename(tmp.c_str(), target.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        unlink(tmp.c_str());
        throw FileCreateError("Cannot create file \"" + fileName + "\". " + why);
    }
}

} // namespace eq
