// SPDX-License-Identifier: MIT
#include "libqpxdae/DiscImage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace libqpxdae {

namespace {

std::string cueTime(int32_t lsn) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", lsn / 4500, lsn / 75 % 60, lsn % 75);
    return buf;
}

[[noreturn]] void fail(const std::string& call, const std::string& path) {
    throw std::runtime_error(call + " " + path + ": " + std::strerror(errno));
}

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // A close that fails (a write the disk could not take after all) fails
    // the image.
    void close(const std::string& path) {
        const int f = fd;
        fd = -1;
        if (::close(f) != 0) fail("close", path);
    }
};

std::string tempName(const std::string& path) {
    return path + ".tmp." + std::to_string(::getpid());
}

void writeAll(int fd, const uint8_t* p, size_t n, const std::string& path) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            fail("write", path);
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

} // namespace

std::string binPathFor(const std::string& cuePath) {
    const size_t slash = cuePath.rfind('/');
    const size_t dot = cuePath.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        return cuePath.substr(0, dot) + ".bin";
    return cuePath + ".bin";
}

void writeDiscImage(const std::string& cuePath, const DiscLayout& layout) {
    if (const std::string why = layout.check(); !why.empty()) throw std::runtime_error(why);
    const std::string binPath = binPathFor(cuePath);
    const size_t slash = binPath.rfind('/');
    const std::string binName = slash == std::string::npos ? binPath : binPath.substr(slash + 1);
    if (binName.find('"') != std::string::npos)
        throw std::runtime_error("the image's file name cannot contain a quote: " + binName);

    // Both files are written under temporary names and renamed into place
    // only when complete: a full disk or a failed write leaves an image that
    // was there before as it was, and no half-written one beside it.
    const std::string binTemp = tempName(binPath);
    const std::string cueTemp = tempName(cuePath);
    try {
        const int32_t frames = layout.leadout - kLeadIn;
        Fd bin{::open(binTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)};
        if (bin.fd < 0) fail("open", binPath);
        if (layout.silent) {
            if (::ftruncate(bin.fd, static_cast<off_t>(frames) * kFrameBytes) != 0)
                fail("ftruncate", binPath);
        } else {
            const DiscSynth synth(layout);
            constexpr int32_t kBatch = 512; // 1.2 MB per write
            std::vector<uint8_t> buf(static_cast<size_t>(kBatch) * kFrameBytes);
            for (int32_t lsn = 0; lsn < frames; lsn += kBatch) {
                const int32_t n = std::min(kBatch, frames - lsn);
                for (int32_t i = 0; i < n; ++i)
                    synth.renderFrame(lsn + i, buf.data() + static_cast<size_t>(i) * kFrameBytes);
                writeAll(bin.fd, buf.data(), static_cast<size_t>(n) * kFrameBytes, binPath);
            }
        }
        bin.close(binPath);

        std::string cue = "FILE \"" + binName + "\" BINARY\n";
        for (size_t i = 0; i < layout.starts.size(); ++i) {
            char head[48];
            std::snprintf(head, sizeof head, "  TRACK %02zu %s\n", i + 1,
                          layout.isData(i) ? "MODE1/2352" : "AUDIO");
            cue += head;
            if (!layout.isData(i) && layout.isPreemphasised(i)) cue += "    FLAGS PRE\n";
            const int32_t lsn = layout.starts[i] - kLeadIn;
            if (i == 0 && lsn > 0) cue += "    INDEX 00 00:00:00\n";
            cue += "    INDEX 01 " + cueTime(lsn) + "\n";
        }
        Fd out{::open(cueTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)};
        if (out.fd < 0) fail("open", cuePath);
        writeAll(out.fd, reinterpret_cast<const uint8_t*>(cue.data()), cue.size(), cuePath);
        out.close(cuePath);

        if (::rename(binTemp.c_str(), binPath.c_str()) != 0) fail("rename", binPath);
        if (::rename(cueTemp.c_str(), cuePath.c_str()) != 0) fail("rename", cuePath);
    } catch (...) {
        ::unlink(binTemp.c_str());
        ::unlink(cueTemp.c_str());
        throw;
    }
}

} // namespace libqpxdae
