// SPDX-License-Identifier: MIT
#include "platform/LineSplitter.h"

#include <cstring>

namespace platform {

bool LineSplitter::feed(const char* data, size_t size, std::vector<std::string>& lines) {
    if (overflowed_) return false;
    const char* end = data + size;
    while (data < end) {
        const char* lf =
            static_cast<const char*>(std::memchr(data, '\n', static_cast<size_t>(end - data)));
        const char* stop = lf ? lf : end;
        pending_.append(data, stop);
        // A CR at the end is (or may yet be) part of the line end.
        size_t length = pending_.size();
        if (length > 0 && pending_.back() == '\r') --length;
        if (length > maxLine_) {
            overflowed_ = true;
            pending_.clear();
            return false;
        }
        if (!lf) break;
        if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
        lines.push_back(std::move(pending_));
        pending_.clear();
        data = lf + 1;
    }
    return true;
}

} // namespace platform
