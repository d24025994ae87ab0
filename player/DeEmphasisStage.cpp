// SPDX-License-Identifier: MIT
#include "player/DeEmphasisStage.h"

#include "stream/CdReader.h"

#include <algorithm>

namespace player {

namespace {
constexpr int64_t kFrameBytes = 2352;
}

DeEmphasisStage::DeEmphasisStage(const stream::CdReader& reader) : reader_(reader) {}

DeEmphasisStage::~DeEmphasisStage() {
    destroyLinks();
}

bool DeEmphasisStage::flagged(const stream::CdReader& reader, int track) {
    if (track < 0 || track >= reader.trackCount()) return false;
    const TocTrack t = reader.track(track);
    return t.isAudio != 0 && (t.control & 1) != 0;
}

void DeEmphasisStage::start() {
    // The chain is started again when the output starts, after the ring
    // buffer has begun to fill: only the first start begins the run.
    if (opened() && !started()) {
        position_ = 0;
        runStart_ = reader_.startFrame();
        filtering_ = false;
        filter_.reset();
    }
    StreamComponent::start();
}

void DeEmphasisStage::pull(stream::AudioBlock* hdr, bool& moreBuffers) {
    StreamComponent::pull(hdr, moreBuffers);
    const int64_t bytes = hdr->length - hdr->length % 4;
    const bool follow = follow_.load(std::memory_order_relaxed);
    const int count = reader_.trackCount();
    int64_t done = 0;
    while (done < bytes) {
        // The track of the next byte, and where it ends in this buffer.
        const int64_t frame = runStart_ + (position_ + done) / kFrameBytes;
        int track = count - 1;
        while (track > 0 && reader_.track(track).startFrame > frame)
            --track;
        int64_t end = bytes;
        if (track + 1 < count) {
            const int64_t nextStart =
                (int64_t(reader_.track(track + 1).startFrame) - runStart_) * kFrameBytes -
                position_;
            if (nextStart > done) end = std::min(end, nextStart);
        }
        const bool on = follow && count > 0 && flagged(reader_, track);
        if (on) {
            filter_.process(reinterpret_cast<int16_t*>(hdr->data + done),
                            static_cast<size_t>((end - done) / 4), 2);
        } else if (filtering_) {
            // The next flagged stretch starts afresh, not from this one's history.
            filter_.reset();
        }
        filtering_ = on;
        done = end;
    }
    position_ += hdr->length;
}

} // namespace player
