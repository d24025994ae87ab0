// SPDX-License-Identifier: MIT
#include "discinfo/TitleSources.h"

#include <algorithm>
#include <cctype>

namespace discinfo {

namespace {

// Takes the text by value and folds it to lower case byte by byte, so "MusicBrainz" and "CDDB"
// compare equal to the lower-case names.
std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Checks one dot-separated domain label: 1 to 63 characters of letters, digits and '-', not
// starting or ending with '-'.
bool domainLabel(const std::string& label) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
        return false;
    return std::all_of(label.begin(), label.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
    });
}

} // namespace

bool parseTitleSources(const std::string& text, std::vector<TitleSource>& sources) {
    sources.clear();
    std::string word;
    bool ok = true;
    // Turns the word gathered so far into a source; it runs at each separator and once after the
    // text, so runs of commas or spaces give empty words, which are skipped.
    auto take = [&] {
        if (word.empty()) return;
        const std::string name = lower(word);
        word.clear();
        TitleSource source;
        if (name == "musicbrainz")
            source = TitleSource::MusicBrainz;
        else if (name == "cddb")
            source = TitleSource::Cddb;
        else {
            // An unknown word makes the result false, but parsing goes on, so later known words
            // are still added.
            ok = false;
            return;
        }
        // A repeated name keeps its first place: "cddb,musicbrainz,cddb" gives Cddb, MusicBrainz.
        if (std::find(sources.begin(), sources.end(), source) == sources.end())
            sources.push_back(source);
    };
    for (char c : text) {
        if (c == ',' || std::isspace(static_cast<unsigned char>(c)))
            take();
        else
            word += c;
    }
    take();
    return ok;
}

std::vector<TitleSource> titleSources(const std::string& text) {
    std::vector<TitleSource> sources;
    // Any unknown word drops the whole setting for the default order, even the known names in it;
    // so does a blank text.
    if (!parseTitleSources(text, sources) || sources.empty())
        parseTitleSources(kDefaultTitleSources, sources);
    return sources;
}

std::string titleSourceName(TitleSource source) {
    return source == TitleSource::MusicBrainz ? "musicbrainz" : "cddb";
}

bool isEmailAddress(const std::string& text) {
    if (text.size() > 254) return false;
    const size_t at = text.find('@');
    // Requires exactly one '@', and it may not be the first character.
    if (at == 0 || at == std::string::npos || text.find('@', at + 1) != std::string::npos)
        return false;
    for (size_t i = 0; i < at; ++i) {
        const auto u = static_cast<unsigned char>(text[i]);
        if (u <= 0x20 || u >= 0x7F || text[i] == '(' || text[i] == ')' || text[i] == ',' ||
            text[i] == ';' || text[i] == ':' || text[i] == '<' || text[i] == '>' ||
            text[i] == '"' || text[i] == '[' || text[i] == ']' || text[i] == '\\')
            return false;
    }
    const std::string domain = text.substr(at + 1);
    size_t labels = 0;
    // Walks the labels between dots; an empty label, as in "a@b..c" or after a trailing dot,
    // fails.
    for (size_t b = 0;;) {
        const size_t e = domain.find('.', b);
        if (!domainLabel(domain.substr(b, e == std::string::npos ? std::string::npos : e - b)))
            return false;
        ++labels;
        if (e == std::string::npos) break;
        b = e + 1;
    }
    // A single label such as "user@localhost" is refused.
    return labels >= 2;
}

std::string programUserAgent() {
    return std::string("Opal/") + OPAL_VERSION;
}

std::string deadlineText(const std::string& server, int ms) {
    // Rounds up to whole seconds: 30000 ms gives 30, and 30001 gives 31.
    return server + " did not send its whole answer within " + std::to_string((ms + 999) / 1000) +
           " s.";
}

bool isNotFoundText(const std::string& text) {
    // Tests the prefix at position 0 without the period, so kNoTitlesText also counts as not
    // found.
    return text.rfind("Disc not found", 0) == 0;
}

bool isBlankTitle(const std::string& text) {
    // An empty string counts as blank.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

bool carriesTitles(const std::string& title, const std::vector<std::string>& tracks) {
    return !isBlankTitle(title) ||
           std::any_of(tracks.begin(), tracks.end(),
                       [](const std::string& t) { return !isBlankTitle(t); });
}

} // namespace discinfo
