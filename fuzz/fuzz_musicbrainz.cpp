// SPDX-License-Identifier: MIT
// Feeds arbitrary bodies to the MusicBrainz answer reader, for a disc of
// the number of tracks the first byte gives (0 to 99). Besides the
// sanitizers it checks what no answer may do: give a release a different
// number of track titles than the disc has, let a control character into a
// title, or count as found without a title to show.
#include "discinfo/MusicBrainz.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace discinfo;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool oneLine(const std::string& text) {
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

bool blank(const std::string& text) {
    return text.find_first_not_of(' ') == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int tracks = data[0] % 100;
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    const MusicBrainzAnswer answer = readMusicBrainzAnswer(
        200, body, "OSKEMGrqYPy1TB0VDa.6yb6WORs-", tracks, "https://mb.example");
    using O = MusicBrainzAnswer::Outcome;
    check(answer.outcome == O::Found || answer.releases.empty());
    check(answer.outcome != O::Found || !answer.releases.empty());
    check(answer.outcome != O::Failed || !answer.errorText.empty());
    for (const MusicBrainzRelease& r : answer.releases) {
        check(r.tracks.size() == static_cast<size_t>(tracks));
        check(oneLine(r.id) && oneLine(r.title) && oneLine(r.line));
        bool any = !blank(r.title);
        for (const std::string& t : r.tracks) {
            check(oneLine(t));
            any = any || !blank(t);
        }
        check(any);
    }
    return 0;
}
