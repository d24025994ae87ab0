// SPDX-License-Identifier: MIT
#include "discinfo/MusicBrainz.h"

#include "discinfo/DiscInfoFile.h"
#include "discinfo/Msf.h"
#include "discinfo/TitleSources.h"

#include <discid/discid.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace discinfo {

namespace {

using nlohmann::json;

// The gap between an enhanced CD's audio session and its data session.
constexpr int kSessionGapFrames = 11400;

// Gives "" for a non-object, a missing key or a value that is not a string, so a field of the
// wrong type reads as absent.
std::string text(const json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Returns a static null for anything missing, so calls can be chained (member(member(r, "a"),
// "b")) without checks, and the reference stays valid.
const json& member(const json& object, const char* key) {
    static const json kNull;
    if (!object.is_object()) return kNull;
    const auto it = object.find(key);
    return it != object.end() ? *it : kNull;
}

std::string artistCredit(const json& credits) {
    std::string out;
    if (!credits.is_array()) return out;
    // Each credit adds its name and then its join phrase: [{"name":"A","joinphrase":" &
    // "},{"name":"B"}] gives "A & B".
    for (const json& credit : credits)
        out += text(credit, "name") + text(credit, "joinphrase");
    return out;
}

// A whole number of the answer that fits an int, else nothing: a number
// the service never sends must not be cast into one it does.
std::optional<int> wholeNumber(const json& value) {
    // Unsigned is tested first because nlohmann::json reports unsigned values as integers too, and
    // get<int64_t> could wrap a large one; floats such as 3.0 give nothing.
    if (value.is_number_unsigned()) {
        const auto u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(INT_MAX)) return std::nullopt;
        return static_cast<int>(u);
    }
    if (value.is_number_integer()) {
        const auto i = value.get<int64_t>();
        if (i < INT_MIN || i > INT_MAX) return std::nullopt;
        return static_cast<int>(i);
    }
    return std::nullopt;
}

// How deep the answer's arrays and objects nest, outside strings, up to
// limit + 1: the reader is recursive, and a real answer nests about ten
// deep.
int nesting(const std::string& body, int limit) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (inString) {
            // A backslash skips the next character, so an escaped quote does not end the string;
            // brackets inside strings are never counted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            // Stopping here caps the result at limit + 1, which is enough to tell the caller the
            // body is too deep.
            if (deepest > limit) break;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// The medium of release that holds the disc.
const json* mediumOf(const json& release, const std::string& discId, int trackCount) {
    const json& media = member(release, "media");
    if (!media.is_array() || media.empty()) return nullptr;
    // First choice is a medium that lists this disc id.
    for (const json& medium : media) {
        const json& discs = member(medium, "discs");
        if (!discs.is_array()) continue;
        for (const json& disc : discs)
            if (text(disc, "id") == discId) return &medium;
    }
    // Next comes a medium with the query's track count; a missing or non-integer count gives
    // nothing, which compares unequal.
    for (const json& medium : media) {
        if (wholeNumber(member(medium, "track-count")) == trackCount) return &medium;
    }
    // The last resort is the first medium; nullptr comes back only when the release has no media.
    return &media.front();
}

MusicBrainzAnswer failed(const std::string& textForUser) {
    MusicBrainzAnswer answer;
    answer.outcome = MusicBrainzAnswer::Outcome::Failed;
    answer.errorText = textForUser;
    return answer;
}

// Pacing state shared by musicBrainzWaitMs and noteMusicBrainzRequest, only touched under
// paceMutex; anyRequest tells "never sent" apart from the clock's default time point.
std::mutex paceMutex;
std::chrono::steady_clock::time_point lastRequest;
bool anyRequest = false;

} // namespace

std::string musicBrainzDiscId(const Toc& toc) {
    // A table of more than 99 tracks cannot be a disc's, and offsets below holds only 100 entries.
    if (toc.count <= 0 || toc.count > 99) return {};
    int last = toc.count;
    const TocTrack& final = toc.tracks[last - 1];
    // The stored length is the frame count - 1, hence the + 1: a last track starting at frame
    // 200000 with length 29999 ends at 230000.
    int leadOut = msfToFrames(final.startMsf) + msfToFrames(final.lengthMsf) + 1;
    // Trailing data tracks are dropped one by one, each moving the lead-out to that track's start
    // minus the session gap; the loop never drops the first track.
    while (last > 1 && toc.tracks[last - 1].isAudio == 0) {
        leadOut = msfToFrames(toc.tracks[last - 1].startMsf) - kSessionGapFrames;
        --last;
    }
    // Reached with a data track when no audio track comes before the trailing data tracks, so
    // there is no id.
    if (toc.tracks[last - 1].isAudio == 0) return {};
    // libdiscid's layout: offsets[0] is the lead-out and offsets[i] the start of track i, for
    // tracks 1..last.
    int offsets[100] = {};
    offsets[0] = leadOut;
    for (int i = 0; i < last; ++i)
        offsets[i + 1] = msfToFrames(toc.tracks[i].startMsf);
    // The deleter frees the handle on every return path.
    const std::unique_ptr<DiscId, void (*)(DiscId*)> disc(discid_new(), discid_free);
    if (!disc || discid_put(disc.get(), 1, last, offsets) == 0) return {};
    return discid_get_id(disc.get());
}

std::string musicBrainzUrl(const std::string& base, const std::string& discId) {
    std::string root = base;
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    return root + "/ws/2/discid/" + discId + "?inc=recordings+artist-credits&fmt=json";
}

MusicBrainzAnswer readMusicBrainzAnswer(long status, const std::string& body,
                                        const std::string& discId, int trackCount,
                                        const std::string& server) {
    MusicBrainzAnswer answer;
    // The status decides first; a body that comes with a 404 is never read.
    if (status == 404) {
        answer.outcome = MusicBrainzAnswer::Outcome::NotFound;
        return answer;
    }
    if (status == 503)
        return failed(server + " is busy (HTTP 503, too many requests); try again in a moment.");
    if (status != 200) return failed(server + " answered HTTP " + std::to_string(status) + ".");
    // Size and nesting are checked before parsing, so the recursive parser never sees a huge or
    // deeply nested body; 2u << 20 shifted back by 20 names it as 2 MiB.
    if (body.size() > kMusicBrainzMaxBytes)
        return failed(server + " sent an answer larger than " +
                      std::to_string(kMusicBrainzMaxBytes >> 20) + " MiB.");
    if (nesting(body, kMusicBrainzMaxDepth) > kMusicBrainzMaxDepth)
        return failed(server + " sent an answer nested deeper than a disc's releases are.");
    // With exceptions off, a malformed body gives a discarded value instead of throwing; member on
    // it returns null, and the check below catches both cases.
    const json root = json::parse(body, nullptr, false);
    const json& releases = member(root, "releases");
    if (root.is_discarded() || !releases.is_array())
        return failed(server + " sent an answer that is not a disc's releases.");

    int untitled = 0;
    for (const json& release : releases) {
        MusicBrainzRelease r;
        r.id = cleanDiscText(text(release, "id"));
        const std::string artist = artistCredit(member(release, "artist-credit"));
        const std::string album = text(release, "title");
        // The title is "Artist / Album" only when both are present; with no album it is "", even
        // when there is an artist.
        r.title = cleanDiscText(artist.empty() || album.empty() ? album : artist + " / " + album);
        // One slot per track of the query, "" until filled; a negative count gives no slots.
        r.tracks.assign(static_cast<size_t>(std::max(trackCount, 0)), std::string());
        std::string detail;
        for (const char* key : {"date", "country"}) {
            const std::string value = text(release, key);
            // A date of "1999" and a country of "GB" give "1999, GB".
            if (!value.empty()) detail += (detail.empty() ? "" : ", ") + value;
        }
        if (const json* medium = mediumOf(release, discId, trackCount)) {
            const json& media = member(release, "media");
            // "disc 2 of 3" is added only when the release has more than one medium and the chosen
            // medium's position is a whole number.
            if (media.size() > 1) {
                if (const std::optional<int> position = wholeNumber(member(*medium, "position")))
                    detail += (detail.empty() ? "" : ", ") + std::string("disc ") +
                              std::to_string(*position) + " of " + std::to_string(media.size());
            }
            const json& tracks = member(*medium, "tracks");
            if (tracks.is_array()) {
                int index = 0;
                for (const json& track : tracks) {
                    // By its position when it has one, else by its place;
                    // a position no track of the disc has is refused.
                    const json& position = member(track, "position");
                    // index counts every track entry, whether or not it has a position.
                    int at = index++;
                    if (position.is_number()) {
                        const std::optional<int> p = wholeNumber(position);
                        // Positions are 1-based; one outside 1..trackCount, or one that is not a
                        // whole number, drops the track.
                        if (!p || *p < 1 || *p > trackCount) continue;
                        at = *p - 1;
                    }
                    if (at >= trackCount) continue;
                    std::string title = text(track, "title");
                    // Falls back to the recording's title when the track has none.
                    if (title.empty()) title = text(member(track, "recording"), "title");
                    r.tracks[static_cast<size_t>(at)] = cleanDiscText(title);
                }
            }
        }
        // detail comes from the answer uncleaned, so the whole line is cleaned again.
        r.line = cleanDiscText(r.title + (detail.empty() ? "" : " (" + detail + ")"));
        // A release without a title to show is no answer (an empty one,
        // or one of the wrong types throughout).
        if (carriesTitles(r.title, r.tracks))
            answer.releases.push_back(std::move(r));
        else
            ++untitled;
    }
    answer.outcome = answer.releases.empty() ? MusicBrainzAnswer::Outcome::NotFound
                                             : MusicBrainzAnswer::Outcome::Found;
    // An empty list of releases gives NotFound with errorText ""; releases that all lack titles
    // give NotFound with kNoTitlesText.
    if (answer.releases.empty() && untitled > 0) answer.errorText = kNoTitlesText;
    return answer;
}

int musicBrainzWaitMs() {
    std::lock_guard lock(paceMutex);
    if (!anyRequest) return 0;
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - lastRequest)
                           .count();
    // 300 ms after the last request the answer is 700; from 1000 ms on it is 0.
    return since >= 1000 ? 0 : static_cast<int>(1000 - since);
}

void noteMusicBrainzRequest() {
    std::lock_guard lock(paceMutex);
    // Records the time of the request just sent; musicBrainzWaitMs measures from this point.
    lastRequest = std::chrono::steady_clock::now();
    anyRequest = true;
}

} // namespace discinfo
