// SPDX-License-Identifier: MIT
// A disc's titles from the MusicBrainz web service: its disc id (libdiscid,
// from the table of contents), the address of the lookup, and the reading
// of the JSON answer. Free of any connection; pure functions, any thread,
// except the pacing, which is process-wide and thread-safe.
#pragma once

#include "platform/cdda/qpxdae.h"

#include <cstddef>
#include <string>
#include <vector>

namespace discinfo {

// The MusicBrainz disc id of a table of contents (28 characters), "" for a
// table with no audio track. Trailing data tracks (an enhanced CD's second
// session) are left out as MusicBrainz leaves them out: the disc then ends
// 11400 frames (the session gap) before the first of them.
std::string musicBrainzDiscId(const Toc& toc);

// base (the service's address, "https://musicbrainz.org") + the lookup of
// discId: "/ws/2/discid/<id>?inc=recordings+artist-credits&fmt=json".
std::string musicBrainzUrl(const std::string& base, const std::string& discId);

// One release that holds the disc.
struct MusicBrainzRelease {
    std::string id;                  // the release's MBID
    std::string title;               // "Artist / Album", one safe line
    std::string line;                // title and what tells releases apart, for a chooser
    std::vector<std::string> tracks; // one title per track of the query, "" where none
};

struct MusicBrainzAnswer {
    enum class Outcome { Found, NotFound, Failed };
    Outcome outcome = Outcome::Failed;
    std::vector<MusicBrainzRelease> releases; // Found: one or more
    std::string errorText;                    // Failed: for the user; NotFound: why, or ""
};

// The largest answer read, and the deepest nesting of its arrays and
// objects: a real one is a few hundred KiB at most, nested about ten deep.
inline constexpr size_t kMusicBrainzMaxBytes = 2u << 20;
inline constexpr int kMusicBrainzMaxDepth = 32;

// The answer to musicBrainzUrl's request. status and body as received;
// server names the service in messages. The tracks are taken from the
// release's medium that holds discId (else the first with trackCount
// tracks, else the first), by position. Text is UTF-8 from the service;
// control characters become spaces (cleanDiscText). A 404, a list of no
// releases, or releases none of which has an album title or a track title
// (errorText then says so) is NotFound; a 503 (the service's rate limit),
// an answer larger or deeper than the limits above and one that is not the
// JSON expected are Failed with a text that says so. A track whose
// position is no track of the disc is left out. Any thread; the window
// calls it on the thread of its request.
MusicBrainzAnswer readMusicBrainzAnswer(long status, const std::string& body,
                                        const std::string& discId, int trackCount,
                                        const std::string& server);

// The service asks for at most one request a second from a program. How
// long to wait before the next request may go, and the request noted as
// sent now. Any thread.
int musicBrainzWaitMs();
void noteMusicBrainzRequest();

} // namespace discinfo
