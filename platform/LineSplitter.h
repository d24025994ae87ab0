// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// Cuts a byte stream into text lines: a line ends at LF, and a CR right
// before the LF is dropped, so both CR LF and a bare LF end one. Bytes are
// kept as received. A line longer than maxLine (without its end) is refused:
// a peer that never sends a line end must not fill the memory.
// Not thread-safe; one per connection.
class LineSplitter {
  public:
    static constexpr size_t kDefaultMaxLine = 64 * 1024;

    explicit LineSplitter(size_t maxLine = kDefaultMaxLine) : maxLine_(maxLine) {}

    // Appends data and moves every completed line to lines. Returns false
    // once a line has grown past the limit; the splitter then takes nothing
    // more.
    bool feed(const char* data, size_t size, std::vector<std::string>& lines);

    bool overflowed() const { return overflowed_; }
    // Bytes of a line not ended yet.
    const std::string& pending() const { return pending_; }

  private:
    size_t maxLine_;
    std::string pending_;
    bool overflowed_ = false;
};

} // namespace platform
