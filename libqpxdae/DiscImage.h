// SPDX-License-Identifier: MIT
// Writing cue/bin disc images with synthetic content (opal-cli make-image, the
// demo disc, tests and benchmarks).
#pragma once

#include "libqpxdae/DiscSynth.h"

#include <string>

namespace libqpxdae {

// Writes cuePath and, beside it, the bin file of the same name with ".bin".
// The bin holds every frame from address 150 (lsn 0) up to the lead-out; a
// first track that starts later gets the frames before it as its pregap
// (INDEX 00). A silent layout makes the bin a sparse file at once.
// Both are written under temporary names and renamed into place when
// complete, so a failure leaves what was there before and nothing else.
// Throws std::runtime_error naming the file and the failing call.
void writeDiscImage(const std::string& cuePath, const DiscLayout& layout);

// The bin file's path for a cue path ("x.cue" -> "x.bin").
std::string binPathFor(const std::string& cuePath);

} // namespace libqpxdae
