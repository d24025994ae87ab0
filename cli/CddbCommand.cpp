// SPDX-License-Identifier: MIT
// opal-cli cddb: a disc's titles from a CDDB server.
#include "cli/CliCommand.h"
#include "discinfo/CddbEntry.h"
#include "discinfo/CddbRun.h"
#include "discinfo/CddbSession.h"
#include "discinfo/CddbWeb.h"
#include "discinfo/DiscId.h"
#include "discinfo/DiscInfoFile.h"
#include "discinfo/TitleSources.h"
#include "platform/LineClient.h"
#include "platform/SettingsStore.h"
#include "platform/cdda/CddaLoader.h"
#include "stream/CdReader.h"

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

namespace cli {

namespace {

enum Exit { Found = 0, Failed = 1, NotFound = 3, SeveralMatches = 5 };

std::string hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

int run(const std::vector<std::string>& args) {
    std::string drive, image, serverText, user, proto, match;
    bool save = false, verbose = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (takeValue(args, i, "--drive", drive) || takeValue(args, i, "--image", image) ||
            takeValue(args, i, "--server", serverText) || takeValue(args, i, "--user", user) ||
            takeValue(args, i, "--proto", proto) || takeValue(args, i, "--match", match))
            continue;
        if (args[i] == "--save") {
            save = true;
            continue;
        }
        if (args[i] == "--verbose") {
            verbose = true;
            continue;
        }
        throw std::invalid_argument(args[i]);
    }
    if (!drive.empty() && !image.empty()) throw std::invalid_argument("--drive and --image");
    if (!proto.empty() && proto != "1" && proto != "6")
        throw std::runtime_error("--proto takes 1 or 6, not \"" + proto + "\"");
    int matchIndex = 0;
    if (!match.empty()) {
        const std::optional<long> m = parseWhole(match);
        if (!m || *m < 1 || *m > 1000)
            throw std::runtime_error("--match takes a match's number (1, 2, ...), not \"" + match +
                                     "\"");
        matchIndex = static_cast<int>(*m);
    }
    discinfo::CddbServer server;
    if (!discinfo::parseCddbServer(serverText, server))
        throw std::runtime_error(
            "--server takes HOST[:PORT] or http(s)://HOST[:PORT]/PATH, not \"" + serverText + "\"");

    // gnudb refuses programs that send no address of their user: never a
    // made-up one. An address given once is kept for the next lookups, as
    // the window keeps the one it asks for.
    const std::string userSetting =
        std::string(discinfo::kPlayerSettingsKey) + discinfo::kCddbUserSetting;
    const std::string stored = platform::readSetting(platform::Scope::Machine, userSetting);
    if (!user.empty() && !discinfo::isEmailAddress(user))
        throw std::runtime_error("--user takes your e-mail address, not \"" + user + "\"");
    if (user.empty()) {
        user = stored;
        if (!discinfo::isEmailAddress(user)) {
            std::fprintf(stderr, "opal-cli cddb: the CDDB server asks for your e-mail address "
                                 "with every lookup: give it with --user you@example.org (it is "
                                 "kept for the next lookups)\n");
            return Failed;
        }
    } else if (!discinfo::isEmailAddress(stored)) {
        try {
            platform::writeSetting(platform::Scope::Machine, userSetting, user);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "opal-cli cddb: %s\n", e.what());
        }
    }

    platform::cdda::setCddaMessageHandler([](const std::string&) {});
    int32_t index = 0;
    if (!image.empty())
        index = addImageDrive(image);
    else if (!drive.empty())
        index = parseDriveNumber(drive);
    stream::CdReader reader;
    const std::string name = openDisc(reader, index, image);
    const std::string query = discinfo::cddbQuery(reader.toc());
    const int trackCount = reader.trackCount();
    reader.closeDevice();
    if (query.empty()) throw std::runtime_error(name + ": no tracks to look up");

    discinfo::CddbSession::Config config;
    config.query = query;
    config.trackCount = trackCount;
    config.user = user;
    config.hostName = hostName();
    config.protoLevel = proto == "1" ? 1 : 6;
    config.web = server.web();
    discinfo::CddbSession session(config);

    // Server text is read per value, whatever the protocol level, as the
    // window reads the saved file, and never reaches the terminal raw.
    auto text = [](const std::string& bytes) { return discinfo::discTextToUtf8(bytes); };
    bool listed = false;
    auto choose = [&](const std::vector<discinfo::CddbMatch>& matches) {
        if (matchIndex > 0) {
            if (matchIndex <= static_cast<int>(matches.size())) return matchIndex - 1;
            std::fprintf(stderr, "opal-cli cddb: there is no match %d; the server found %zu\n",
                         matchIndex, matches.size());
        }
        for (size_t i = 0; i < matches.size(); ++i)
            std::printf("match %zu %s %s %s\n", i + 1, text(matches[i].category).c_str(),
                        text(matches[i].discId).c_str(), text(matches[i].title).c_str());
        listed = matchIndex == 0;
        return -1;
    };
    std::function<void(const std::string&)> trace;
    if (verbose)
        trace = [&text](const std::string& line) {
            std::fprintf(stderr, "%s\n", text(line).c_str());
        };
    if (server.web()) {
        discinfo::runCddbWebSession(session, server, choose, discinfo::programUserAgent(user),
                                    trace);
    } else {
        platform::LineClient client;
        discinfo::runCddbSession(session, client, server, choose, trace);
    }

    switch (session.outcome()) {
    case discinfo::CddbSession::Outcome::Ok:
        break;
    case discinfo::CddbSession::Outcome::Cancelled:
        return listed ? SeveralMatches : Failed;
    default:
        std::fprintf(stderr, "%s\n", text(session.errorText()).c_str());
        return session.errorText() == "Disc not found." ? NotFound : Failed;
    }

    std::printf("disc %s\n", session.localDiscId().c_str());
    std::printf("title %s\n", text(session.discTitle()).c_str());
    const auto& titles = session.trackTitles();
    for (size_t i = 0; i < titles.size(); ++i)
        std::printf("track %zu %s\n", i + 1, text(titles[i]).c_str());
    if (save)
        discinfo::saveDiscInfo(session.localDiscId(), session.discTitle(), titles,
                               discinfo::cddbQueryOffsets(query));
    return Found;
}

const CliCommand kCommand{
    "cddb",
    "cddb [--drive N | --image FILE] [--server HOST[:PORT] | --server http(s)://HOST[:PORT]/PATH] "
    "[--user EMAIL] [--proto 1|6] [--match N] [--save] [--verbose]",
    "look a disc's titles up on a CDDB server (gnudb over HTTPS by default)", run};
OPAL_CLI_COMMAND(kCommand);

} // namespace

} // namespace cli
