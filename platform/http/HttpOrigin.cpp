// SPDX-License-Identifier: MIT
// Built into the programs and into the network module alike.
#include "platform/http/HttpClient.h"

namespace platform {

std::string httpOrigin(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return {};
    const size_t end = url.find_first_of("/?#", scheme + 3);
    return url.substr(0, end);
}

} // namespace platform
