// SPDX-License-Identifier: MIT
// opal-cli cddb: a disc's titles from MusicBrainz or a CDDB server.
#include "cli/CliCommand.h"
#include "discinfo/CddbEntry.h"
#include "discinfo/CddbRun.h"
#include "discinfo/CddbSession.h"
#include "discinfo/CddbWeb.h"
#include "discinfo/DiscId.h"
#include "discinfo/DiscInfoFile.h"
#include "discinfo/MusicBrainz.h"
#include "discinfo/TitleSources.h"
#include "platform/LineClient.h"
#include "platform/SettingsStore.h"
#include "platform/cdda/CddaLoader.h"
#include "platform/http/HttpClient.h"
#include "stream/CdReader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace cli {

namespace {

enum Exit { Found = 0, Failed = 1, NotFound = 3, SeveralMatches = 5 };

std::string hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::string playerSetting(const char* name) {
    std::string text = platform::readSetting(platform::Scope::Machine,
                                             std::string(discinfo::kPlayerSettingsKey) + name);
    const size_t b = text.find_first_not_of(" \t");
    const size_t e = text.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
}

// Server text is read per value, whatever the protocol level, as the
// window reads the saved file, and never reaches the terminal raw.
std::string text(const std::string& bytes) {
    return discinfo::discTextToUtf8(bytes);
}

// What one source gave.
struct Attempt {
    enum class Outcome { Found, NotFound, Failed, Listed, Cancelled } outcome = Outcome::Failed;
    std::string error;
    std::string title;
    std::vector<std::string> tracks;
};

struct Lookup {
    std::string query;
    int trackCount = 0;
    std::string musicBrainzId;
    int matchIndex = 0; // 1-based; 0: list the matches
    bool verbose = false;
    int deadlineMs = discinfo::kLookupDeadlineMs; // for each source
};

// Picks match --match, or lists them all (the lookup then ends).
int choose(const Lookup& lookup, const std::vector<std::string>& lines, bool& listed) {
    if (lookup.matchIndex > 0) {
        if (lookup.matchIndex <= static_cast<int>(lines.size())) return lookup.matchIndex - 1;
        std::fprintf(stderr, "opal-cli cddb: there is no match %d; the server found %zu\n",
                     lookup.matchIndex, lines.size());
    }
    for (size_t i = 0; i < lines.size(); ++i)
        std::printf("match %zu %s\n", i + 1, text(lines[i]).c_str());
    listed = lookup.matchIndex == 0;
    return -1;
}

Attempt askCddb(const Lookup& lookup, const discinfo::CddbServer& server, const std::string& user,
                const std::string& proto) {
    Attempt attempt;
    discinfo::CddbSession::Config config;
    config.query = lookup.query;
    config.trackCount = lookup.trackCount;
    config.user = user;
    config.hostName = hostName();
    config.protoLevel = proto == "1" ? 1 : 6;
    config.web = server.web();
    config.deadlineMs = lookup.deadlineMs;
    discinfo::CddbSession session(config);

    bool listed = false;
    auto pick = [&](const std::vector<discinfo::CddbMatch>& matches) {
        std::vector<std::string> lines;
        lines.reserve(matches.size());
        for (const discinfo::CddbMatch& m : matches)
            lines.push_back(m.category + " " + m.discId + " " + m.title);
        return choose(lookup, lines, listed);
    };
    std::function<void(const std::string&)> trace;
    if (lookup.verbose)
        trace = [](const std::string& line) { std::fprintf(stderr, "%s\n", text(line).c_str()); };
    if (server.web()) {
        discinfo::runCddbWebSession(session, server, pick, discinfo::programUserAgent(), trace);
    } else {
        platform::LineClient client;
        discinfo::runCddbSession(session, client, server, pick, trace);
    }
    using O = Attempt::Outcome;
    switch (session.outcome()) {
    case discinfo::CddbSession::Outcome::Ok:
        attempt.outcome = O::Found;
        attempt.title = session.discTitle();
        attempt.tracks = session.trackTitles();
        break;
    case discinfo::CddbSession::Outcome::Cancelled:
        attempt.outcome = listed ? O::Listed : O::Cancelled;
        break;
    default:
        attempt.error = session.errorText();
        attempt.outcome = discinfo::isNotFoundText(attempt.error) ? O::NotFound : O::Failed;
        // Say what was tried: the HTTP client's texts name the server,
        // the line protocol's do not.
        if (attempt.outcome == O::Failed && attempt.error.find(server.text()) == std::string::npos)
            attempt.error += " (" + server.text() + ")";
        break;
    }
    return attempt;
}

Attempt askMusicBrainz(const Lookup& lookup, const std::string& base) {
    Attempt attempt;
    using O = Attempt::Outcome;
    if (lookup.musicBrainzId.empty()) {
        attempt.error = "The disc has no audio track to look up.";
        return attempt;
    }
    platform::HttpRequest request;
    request.url = discinfo::musicBrainzUrl(base, lookup.musicBrainzId);
    request.userAgent = discinfo::programUserAgent();
    request.headers = {"Accept: application/json"};
    request.silenceMs = discinfo::CddbSession::kSilenceMs;
    request.deadlineMs = lookup.deadlineMs;
    request.maxBytes = discinfo::kMusicBrainzMaxBytes;
    if (lookup.verbose) std::fprintf(stderr, "< GET %s\n", text(request.url).c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(discinfo::musicBrainzWaitMs()));
    discinfo::noteMusicBrainzRequest();
    platform::HttpResponse response;
    try {
        response = platform::httpGet(request);
    } catch (const platform::HttpError& e) {
        attempt.error = e.what();
        return attempt;
    }
    if (lookup.verbose) std::fprintf(stderr, "> HTTP %ld\n", response.status);
    const discinfo::MusicBrainzAnswer answer =
        discinfo::readMusicBrainzAnswer(response.status, response.body, lookup.musicBrainzId,
                                        lookup.trackCount, platform::httpOrigin(request.url));
    switch (answer.outcome) {
    case discinfo::MusicBrainzAnswer::Outcome::NotFound:
        attempt.outcome = O::NotFound;
        attempt.error = answer.errorText.empty() ? discinfo::kNotFoundText : answer.errorText;
        return attempt;
    case discinfo::MusicBrainzAnswer::Outcome::Failed:
        attempt.error = answer.errorText;
        return attempt;
    case discinfo::MusicBrainzAnswer::Outcome::Found:
        break;
    }
    size_t chosen = 0;
    if (answer.releases.size() > 1) {
        std::vector<std::string> lines;
        lines.reserve(answer.releases.size());
        for (const discinfo::MusicBrainzRelease& r : answer.releases)
            lines.push_back("musicbrainz " + r.id + " " + r.line);
        bool listed = false;
        const int pick = choose(lookup, lines, listed);
        if (pick < 0) {
            attempt.outcome = listed ? O::Listed : O::Cancelled;
            return attempt;
        }
        chosen = static_cast<size_t>(pick);
    }
    attempt.outcome = O::Found;
    attempt.title = answer.releases[chosen].title;
    attempt.tracks = answer.releases[chosen].tracks;
    return attempt;
}

int run(const std::vector<std::string>& args) {
    std::string drive, image, serverText, user, proto, match, sourceText, timeout;
    bool save = false, verbose = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (takeValue(args, i, "--drive", drive) || takeValue(args, i, "--image", image) ||
            takeValue(args, i, "--server", serverText) || takeValue(args, i, "--user", user) ||
            takeValue(args, i, "--proto", proto) || takeValue(args, i, "--match", match) ||
            takeValue(args, i, "--source", sourceText) || takeValue(args, i, "--timeout", timeout))
            continue;
        if (args[i] == "--save") {
            save = true;
            continue;
        }
        if (args[i] == "--verbose") {
            verbose = true;
            continue;
        }
        rejectArgument(args[i]);
    }
    if (!drive.empty() && !image.empty()) throw UsageError("give --drive or --image, not both");
    const int32_t driveNumber = drive.empty() ? 0 : parseDriveNumber(drive);
    if (!proto.empty() && proto != "1" && proto != "6")
        throw UsageError("--proto takes 1 or 6, not \"" + proto + "\"");
    Lookup lookup;
    lookup.verbose = verbose;
    if (!match.empty()) {
        const std::optional<long> m = parseWhole(match);
        if (!m || *m < 1 || *m > 1000)
            throw UsageError("--match takes a match's number (1, 2, ...), not \"" + match + "\"");
        lookup.matchIndex = static_cast<int>(*m);
    }
    if (!timeout.empty()) {
        const std::optional<long> t = parseWhole(timeout);
        if (!t || *t < 1 || *t > 600)
            throw UsageError("--timeout takes seconds (1 to 600), not \"" + timeout + "\"");
        lookup.deadlineMs = static_cast<int>(*t) * 1000;
    }

    // The sources: --source names one; --server alone means a CDDB server;
    // else the player's setting, in its order.
    std::vector<discinfo::TitleSource> sources;
    if (!sourceText.empty()) {
        if (!discinfo::parseTitleSources(sourceText, sources) || sources.size() != 1)
            throw UsageError("--source takes musicbrainz or cddb, not \"" + sourceText + "\"");
    } else if (!serverText.empty()) {
        sources = {discinfo::TitleSource::Cddb};
    } else {
        sources = discinfo::titleSources(playerSetting(discinfo::kTitleSourcesSetting));
    }
    const bool musicBrainzServer =
        !serverText.empty() && sources.front() == discinfo::TitleSource::MusicBrainz;
    auto uses = [&](discinfo::TitleSource source) {
        return std::find(sources.begin(), sources.end(), source) != sources.end();
    };
    // A server setting that cannot be read is told, and its source is left
    // out: never a silent turn to a public server in its place, which would
    // get the user's address.
    auto skip = [&](discinfo::TitleSource source, const char* setting, const std::string& value,
                    const char* example) {
        std::fprintf(stderr,
                     "opal-cli cddb: the %s setting \"%s\" is not a server address (such as %s); "
                     "%s is not asked\n",
                     setting, text(value).c_str(), example,
                     discinfo::titleSourceName(source).c_str());
        sources.erase(std::remove(sources.begin(), sources.end(), source), sources.end());
    };
    std::string musicBrainzBase = discinfo::kDefaultMusicBrainzServer;
    discinfo::CddbServer checked;
    if (musicBrainzServer) {
        if (!discinfo::parseCddbServer(serverText, checked) || !checked.web())
            throw UsageError("--server takes http(s)://HOST[:PORT] for MusicBrainz, not \"" +
                             serverText + "\"");
        musicBrainzBase = serverText;
    } else if (uses(discinfo::TitleSource::MusicBrainz)) {
        const std::string stored = playerSetting(discinfo::kMusicBrainzServerSetting);
        if (!stored.empty() && (!discinfo::parseCddbServer(stored, checked) || !checked.web()))
            skip(discinfo::TitleSource::MusicBrainz, discinfo::kMusicBrainzServerSetting, stored,
                 "https://musicbrainz.org");
        else if (!stored.empty())
            musicBrainzBase = stored;
    }
    discinfo::CddbServer cddbServer;
    if (!musicBrainzServer && !serverText.empty()) {
        if (!discinfo::parseCddbServer(serverText, cddbServer))
            throw UsageError("--server takes HOST[:PORT] or http(s)://HOST[:PORT]/PATH, not \"" +
                             serverText + "\"");
    } else if (uses(discinfo::TitleSource::Cddb)) {
        const std::string stored = playerSetting(discinfo::kCddbServerSetting);
        if (!discinfo::parseCddbServer(stored, cddbServer))
            skip(discinfo::TitleSource::Cddb, discinfo::kCddbServerSetting, stored,
                 "https://gnudb.gnudb.org/~cddb/cddb.cgi");
    }
    if (sources.empty()) return Failed;

    // gnudb refuses programs that send no address of their user: never a
    // made-up one. An address given once is kept for the next lookups, as
    // the window keeps the one it asks for.
    const std::string stored = playerSetting(discinfo::kCddbUserSetting);
    const char* const kNoAddress = "the CDDB server asks for your e-mail address with every "
                                   "lookup: give it with --user you@example.org (it is kept for "
                                   "the next lookups)";
    if (!user.empty() && !discinfo::isEmailAddress(user))
        throw UsageError("--user takes your e-mail address, not \"" + user + "\"");
    if (user.empty()) {
        user = stored;
        if (!discinfo::isEmailAddress(user) && sources.size() == 1 &&
            sources.front() == discinfo::TitleSource::Cddb) {
            std::fprintf(stderr, "opal-cli cddb: %s\n", kNoAddress);
            return Failed;
        }
    } else if (!discinfo::isEmailAddress(stored)) {
        try {
            platform::writeSetting(
                platform::Scope::Machine,
                std::string(discinfo::kPlayerSettingsKey) + discinfo::kCddbUserSetting, user);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "opal-cli cddb: %s\n", e.what());
        }
    }

    platform::cdda::setCddaMessageHandler([](const std::string&) {});
    const int32_t index = image.empty() ? driveNumber : addImageDrive(image);
    stream::CdReader reader;
    const std::string name = openDisc(reader, index, image);
    lookup.query = discinfo::cddbQuery(reader.toc());
    lookup.trackCount = reader.trackCount();
    lookup.musicBrainzId = discinfo::musicBrainzDiscId(reader.toc());
    reader.closeDevice();
    if (lookup.query.empty()) throw std::runtime_error(name + ": no tracks to look up");

    // Each source in turn until one finds the disc; what each of the
    // others said is told when none does, and a source that failed (timed
    // out, say) is told even when a later one finds the disc.
    std::vector<std::string> failures, faults;
    bool allNotFound = true;
    Attempt found;
    for (discinfo::TitleSource source : sources) {
        Attempt attempt;
        if (source == discinfo::TitleSource::MusicBrainz) {
            attempt = askMusicBrainz(lookup, musicBrainzBase);
        } else if (!discinfo::isEmailAddress(user)) {
            attempt.error = kNoAddress;
        } else {
            attempt = askCddb(lookup, cddbServer, user, proto);
        }
        using O = Attempt::Outcome;
        if (attempt.outcome == O::Listed) return SeveralMatches;
        if (attempt.outcome == O::Cancelled) return Failed;
        if (attempt.outcome == O::Found) {
            found = attempt;
            break;
        }
        allNotFound = allNotFound && attempt.outcome == O::NotFound;
        failures.push_back(sources.size() == 1
                               ? text(attempt.error)
                               : discinfo::titleSourceName(source) + ": " + text(attempt.error));
        if (attempt.outcome == O::Failed) faults.push_back(failures.back());
    }
    if (found.outcome != Attempt::Outcome::Found) {
        for (const std::string& f : failures)
            std::fprintf(stderr, "%s\n", f.c_str());
        return allNotFound ? NotFound : Failed;
    }
    for (const std::string& f : faults)
        std::fprintf(stderr, "%s\n", f.c_str());

    const std::string localId = lookup.query.substr(0, lookup.query.find(' '));
    std::printf("disc %s\n", localId.c_str());
    std::printf("title %s\n", text(found.title).c_str());
    for (size_t i = 0; i < found.tracks.size(); ++i)
        std::printf("track %zu %s\n", i + 1, text(found.tracks[i]).c_str());
    if (save)
        discinfo::saveFoundTitles(localId, found.title, found.tracks,
                                  discinfo::cddbQueryOffsets(lookup.query));
    return Found;
}

const CliCommand kCommand{
    "cddb",
    "cddb [--drive N | --image FILE] [--source musicbrainz|cddb] [--server ADDRESS] "
    "[--user EMAIL] [--proto 1|6] [--match N] [--timeout SECONDS] [--save] [--verbose]",
    "look a disc's titles up on MusicBrainz or a CDDB server (the sources of the settings, "
    "MusicBrainz then gnudb over HTTPS by default)",
    run};
OPAL_CLI_COMMAND(kCommand);

} // namespace

} // namespace cli
