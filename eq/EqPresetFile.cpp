// SPDX-License-Identifier: MIT
#include "eq/EqPresetFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMaxListCount = 32767; // Count and Capacity are 16-bit

std::map<std::string, TRegisterRec>& classRegistry() {
    static std::map<std::string, TRegisterRec> registry;
    return registry;
}

std::string lookupName(const std::string& name) {
    return name.substr(0, kMaxClassNameLength);
}

} // namespace

// ---- Streams -------------------------------------------------------------------

void TStream::ReadBuffer(void* buffer, size_t count) {
    if (count > 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

uint8_t TStream::ReadByte() {
    uint8_t v;
    ReadBuffer(&v, 1);
    return v;
}

int16_t TStream::ReadInt16() {
    uint8_t b[2];
    ReadBuffer(b, 2);
    return static_cast<int16_t>(b[0] | (b[1] << 8));
}

int32_t TStream::ReadInt32() {
    uint8_t b[4];
    ReadBuffer(b, 4);
    return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                                uint32_t(b[3]) << 24);
}

float TStream::ReadFloat() {
    const uint32_t bits = static_cast<uint32_t>(ReadInt32());
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

void TStream::WriteByte(uint8_t v) {
    WriteBuffer(&v, 1);
}

void TStream::WriteInt16(int16_t v) {
    const uint16_t u = static_cast<uint16_t>(v);
    const uint8_t b[2] = {uint8_t(u), uint8_t(u >> 8)};
    WriteBuffer(b, 2);
}

void TStream::WriteInt32(int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    const uint8_t b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
    WriteBuffer(b, 4);
}

void TStream::WriteFloat(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    WriteInt32(static_cast<int32_t>(bits));
}

size_t TMemoryStream::Read(void* buffer, size_t count) {
    const int64_t left = std::max<int64_t>(0, Size() - pos_);
    const size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(count)));
    if (n > 0) std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += static_cast<int64_t>(n);
    return n;
}

void TMemoryStream::Write(const void* buffer, size_t count) {
    if (count == 0) return;
    const size_t end = static_cast<size_t>(pos_) + count;
    if (end > data_.size()) data_.resize(end);
    std::memcpy(data_.data() + pos_, buffer, count);
    pos_ = static_cast<int64_t>(end);
}

TFileStream::TFileStream(const std::string& fileName, Mode mode) : name_(fileName) {
    file_ = std::fopen(fileName.c_str(), mode == fmCreate ? "wb" : "rb");
    if (!file_) {
        const std::string why = std::strerror(errno);
        if (mode == fmCreate)
            throw EFCreateError("Cannot create file \"" + fileName + "\". " + why);
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + why);
    }
    struct stat st {};
    if (mode == fmOpenRead && fstat(fileno(file_), &st) == 0) size_ = st.st_size;
}

TFileStream::~TFileStream() {
    if (file_) std::fclose(file_);
}

size_t TFileStream::Read(void* buffer, size_t count) {
    const size_t n = file_ ? std::fread(buffer, 1, count, file_) : 0;
    pos_ += static_cast<int64_t>(n);
    return n;
}

void TFileStream::Write(const void* buffer, size_t count) {
    if (!file_ || std::fwrite(buffer, 1, count, file_) != count)
        throw EWriteError("Stream write error");
    pos_ += static_cast<int64_t>(count);
    size_ = std::max(size_, pos_);
}

void TFileStream::Close() {
    if (!file_) return;
    const bool ok = std::fflush(file_) == 0 && fsync(fileno(file_)) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!ok || !closed) throw EWriteError("Stream write error");
}

// ---- Registry and object records ----------------------------------------------------

void RegisterObjectClass(TObjectReadProc read, TObjectWriteProc write, const std::string& className,
                         TObjectFactory create) {
    classRegistry()[lookupName(className)] = TRegisterRec{create, read, write};
}

const TRegisterRec* FindObjectClass(const std::string& className) {
    const auto& reg = classRegistry();
    const auto it = reg.find(lookupName(className));
    return it == reg.end() ? nullptr : &it->second;
}

void WriteObject(const TStreamable* object, TStream& stream) {
    if (!object) throw EClassNotFound("Nil Source Class!");
    const std::string name = lookupName(object->ClassName());
    const TRegisterRec* rec = FindObjectClass(name);
    if (!rec) throw EClassNotFound("Source Class <" + name + "> not registered");
    stream.WriteByte(static_cast<uint8_t>(name.size()));
    stream.WriteBuffer(name.data(), name.size());
    rec->write(object, stream);
}

TStreamable* ReadObject(TStream& stream) {
    const uint8_t len = stream.ReadByte();
    std::string name(len, '\0');
    stream.ReadBuffer(name.data(), len);
    name = lookupName(name);
    const TRegisterRec* rec = FindObjectClass(name);
    if (!rec) throw EClassNotFound("Class <" + name + "> not registered");
    std::unique_ptr<TStreamable> obj(rec->create());
    rec->read(obj.get(), stream);
    return obj.release();
}

// ---- TObjectList --------------------------------------------------------------------------

TObjectList::TObjectList() = default;

TObjectList::~TObjectList() {
    OnChange = nullptr;
    OnChanging = nullptr;
    if (AutoFree)
        for (int i = 0; i < FCount; ++i)
            delete FItems[i];
}

void TObjectList::Changed() {
    if (FUpdateCount == 0 && OnChange) OnChange(this);
}

void TObjectList::Changing() {
    if (FUpdateCount == 0 && OnChanging) OnChanging(this);
}

void TObjectList::Error(int index) const {
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

void TObjectList::Grow() {
    const int delta = FCapacity >= 9 ? 16 : (FCapacity < 5 ? 4 : 8);
    SetCapacity(std::min(FCapacity + delta, kMaxListCount));
}

void TObjectList::Put(int index, TStreamable* item) {
    if (index < 0 || index >= FCount) Error(index);
    if (FItems[index] != item) FreeItem(FItems[index]);
    FItems[index] = item;
}

TStreamable* TObjectList::Get(int index) const {
    if (index < 0 || index >= FCount) Error(index);
    return FItems[index];
}

void TObjectList::FreeItem(TStreamable* item) {
    if (AutoFree) delete item;
}

void TObjectList::ReadData(TStream& stream) {
    BeginUpdate();
    try {
        char header[4];
        stream.ReadBuffer(header, 4);
        if (std::memcmp(header, "OBJ", 4) != 0) throw EStreamError("Invalid Object stream");
        FreeAll();
        // The byte is read for the layout's sake; a list that creates its
        // items while reading owns them whatever the writer's list did.
        stream.ReadByte();
        const int n = stream.ReadInt16();
        if (n < 0) throw EStreamError("Invalid Object stream");
        if (FCapacity - FCount < n) SetCapacity(FCount + n);
        for (int i = 0; i < n; ++i) {
            std::unique_ptr<TStreamable> item(ReadObject(stream));
            Add(item.get());
            item.release();
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TObjectList::WriteData(TStream& stream) const {
    stream.WriteBuffer("OBJ", 4);
    stream.WriteByte(AutoFree ? 1 : 0);
    stream.WriteInt16(FCount);
    for (int i = 0; i < FCount; ++i)
        WriteObject(FItems[i], stream);
}

void TObjectList::SetUpdateState(bool updating) {
    if (updating)
        Changing();
    else
        Changed();
}

int TObjectList::Add(TStreamable* item) {
    const int index = FCount;
    Insert(index, item);
    return index;
}

void TObjectList::AddObjects(const TObjectList& list) {
    BeginUpdate();
    try {
        for (int i = 0; i < list.Count(); ++i)
            Add(list.Get(i));
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TObjectList::Clear() {
    if (FCount == 0) return;
    Changing();
    FItems.clear();
    FCount = 0;
    FCapacity = 0;
    Changed();
}

void TObjectList::FreeAll() {
    for (int i = 0; i < FCount; ++i) {
        TStreamable* item = FItems[i];
        FItems[i] = nullptr;
        FreeItem(item);
    }
    Clear();
}

int TObjectList::IndexOf(const TStreamable* item) const {
    for (int i = 0; i < FCount; ++i)
        if (FItems[i] == item) return i;
    return -1;
}

void TObjectList::Insert(int index, TStreamable* item) {
    if (index < 0 || index > FCount || FCount >= kMaxListCount) Error(index);
    Changing();
    if (FCount == FCapacity) Grow();
    std::move_backward(FItems.begin() + index, FItems.begin() + FCount,
                       FItems.begin() + FCount + 1);
    FItems[index] = item;
    ++FCount;
    Changed();
}

void TObjectList::BeginUpdate() {
    if (FUpdateCount == 0) SetUpdateState(true);
    ++FUpdateCount;
}

void TObjectList::EndUpdate() {
    if (FUpdateCount > 0 && --FUpdateCount == 0) SetUpdateState(false);
}

void TObjectList::SetCapacity(int capacity) {
    if (capacity < FCount || capacity > kMaxListCount) Error(capacity);
    FItems.resize(static_cast<size_t>(capacity), nullptr);
    FCapacity = static_cast<int16_t>(capacity);
}

void TObjectList::SetCount(int count) {
    if (count < 0 || count > kMaxListCount) Error(count);
    if (count > FCapacity) SetCapacity(count);
    for (int i = FCount; i < count; ++i)
        FItems[i] = nullptr;
    FCount = static_cast<int16_t>(count);
}

void TObjectList::LoadFromFile(const std::string& fileName) {
    TFileStream file(fileName, TFileStream::fmOpenRead);
    try {
        ReadData(file);
    } catch (const std::exception& e) {
        throw EStreamError("Unable to load Object stream", e.what());
    }
}

void TObjectList::SaveToFile(const std::string& fileName) const {
    TMemoryStream bytes;
    WriteData(bytes);

    std::string tmp = fileName + ".XXXXXX";
    const int fd = mkstemp(tmp.data());
    if (fd < 0)
        throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
    const auto fail = [&](const char* what) {
        const std::string why = std::strerror(errno);
        close(fd);
        unlink(tmp.c_str());
        throw EFCreateError(std::string(what) + " \"" + fileName + "\". " + why);
    };
    fchmod(fd, 0644);
    const uint8_t* p = bytes.Bytes().data();
    size_t left = bytes.Bytes().size();
    while (left > 0) {
        const ssize_t w = write(fd, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            fail("Cannot write file");
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    if (fsync(fd) != 0) fail("Cannot write file");
    if (close(fd) != 0) {
        const std::string why = std::strerror(errno);
        unlink(tmp.c_str());
        throw EFCreateError("Cannot write file \"" + fileName + "\". " + why);
    }
    if (rename(tmp.c_str(), fileName.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        unlink(tmp.c_str());
        throw EFCreateError("Cannot create file \"" + fileName + "\". " + why);
    }
}
