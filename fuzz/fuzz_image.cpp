// SPDX-License-Identifier: MIT
// Feeds arbitrary cue sheets, cdrdao toc files and NRG images to the disc-image
// opener, in this process (the child-process read is off, so a parser that
// fails fails here). The first byte chooses the kind (0 cue, 1 toc, 2 NRG);
// the rest is the file. Cue and toc files may name "img.bin", a short audio
// file beside them. Besides the sanitizers it checks that an image either is
// refused or gives a table of contents a disc can have, whose first frame
// reads.
#include "libqpxdae/Drive.h"
#include "libqpxdae/ImageCheck.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace libqpxdae;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

const std::string& folder() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/opal-fuzz-image-XXXXXX";
        check(::mkdtemp(tmpl) != nullptr);
        const std::string d = tmpl;
        // 300 silent frames: enough for a few short tracks.
        const int fd = ::open((d + "/img.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        check(fd >= 0 && ::ftruncate(fd, 300 * 2352) == 0);
        ::close(fd);
        setChildProbe(false);
        return d;
    }();
    return dir;
}

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    check(fd >= 0);
    check(size == 0 || ::write(fd, data, size) == static_cast<ssize_t>(size));
    ::close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const char* const kNames[] = {"img.cue", "img.toc", "img.nrg"};
    const std::string path = folder() + "/" + kNames[data[0] % 3];
    writeFile(path, data + 1, size - 1);

    auto drive = makeCdioDrive(path, true);
    Toc toc{};
    if (drive->readToc(toc) == 0) {
        check(toc.count >= 1 && toc.count <= 99);
        for (int i = 0; i < toc.count; ++i)
            check(toc.tracks[i].frameCount >= 1 && toc.tracks[i].startFrame >= 0);
        if (drive->open() == 0) {
            std::vector<uint8_t> frame(2352);
            drive->readAudio(toc.tracks[0].startFrame, 1, frame.data());
            drive->close();
        }
    }
    ::unlink(path.c_str());
    return 0;
}
