// SPDX-License-Identifier: MIT
// Where a lookup looks for a disc's titles, and what it tells the services
// about itself. Pure functions, any thread.
#pragma once

#include <string>
#include <vector>

namespace discinfo {

// The player's settings key (platform/SettingsStore, machine scope), and
// the settings of the lookup, values under it.
inline constexpr const char* kPlayerSettingsKey = "\\Software\\Orvo Inc.\\QPX\\Opal 1.0\\";
inline constexpr const char* kTitleSourcesSetting = "TitleSources";
inline constexpr const char* kCddbServerSetting = "CddbServer";
inline constexpr const char* kCddbUserSetting = "CddbUser";
inline constexpr const char* kMusicBrainzServerSetting = "MusicBrainzServer";

enum class TitleSource { MusicBrainz, Cddb };

// "musicbrainz,cddb": the order in which the sources are asked when the
// setting is missing or names none.
inline constexpr const char* kDefaultTitleSources = "musicbrainz,cddb";
inline constexpr const char* kDefaultMusicBrainzServer = "https://musicbrainz.org";

// The sources a text names, in its order: words "musicbrainz" and "cddb"
// (any case) separated by commas or spaces; a source named twice counts
// once. False, with the sources found so far, for any other word.
bool parseTitleSources(const std::string& text, std::vector<TitleSource>& sources);
// The setting's sources; the default order for a text that names none or
// something else.
std::vector<TitleSource> titleSources(const std::string& text);
std::string titleSourceName(TitleSource source); // "musicbrainz", "cddb"

// Whether text is an e-mail address one could write to: one "@" between a
// local part of printable characters without spaces and a domain of at
// least two dot-separated labels of letters, digits and '-'. At most 254
// characters. gnudb asks for one in every hello.
bool isEmailAddress(const std::string& text);

// The program's User-Agent: "Opal/<version>". It names no user: the
// user's e-mail address goes only to the CDDB server, in the hello that
// asks for it, never in a header every server sees.
std::string programUserAgent();

// How long one source may take to answer a lookup, from the first request
// to the last byte; the time the user takes to choose a match does not
// count. A server that trickles its answer is given up on then, as one that
// is silent, and the next source is asked.
inline constexpr int kLookupDeadlineMs = 30000;
// "<server> did not send its whole answer within N s." (N: ms in whole
// seconds, rounded up), the words of the HTTP client's own text.
std::string deadlineText(const std::string& server, int ms);

// How a lookup tells that a source does not know the disc; a text that
// starts so (with what else it says after it) is "not found", not a failure.
inline constexpr const char* kNotFoundText = "Disc not found.";
// An answer that names the disc but holds no title: not found either.
inline constexpr const char* kNoTitlesText = "Disc not found: the answer holds no titles.";
bool isNotFoundText(const std::string& text);

// Whether an answer's titles are worth taking: a disc title or a track
// title that is more than spaces. An answer without any is "not found", and
// never replaces titles stored before.
bool carriesTitles(const std::string& title, const std::vector<std::string>& tracks);
bool isBlankTitle(const std::string& text);

} // namespace discinfo
