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

// The program's User-Agent: "Opal/<version>", with "( contact )" after it
// when contact is an e-mail address.
std::string programUserAgent(const std::string& contact);

} // namespace discinfo
