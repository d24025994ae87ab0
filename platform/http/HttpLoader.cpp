// SPDX-License-Identifier: MIT
// httpGet for the programs: the network module is loaded by the first
// request and stays loaded; its libraries never load in a run that asks
// nothing of the network.
#include "platform/ProgramFiles.h"
#include "platform/http/HttpModule.h"

#include <dlfcn.h>

#include <string>
#include <utility>

namespace platform {

namespace {

struct Module {
    http_module::Entry entry = nullptr;
    std::string failure; // why it could not be loaded, for every request
};

const Module& module() {
    static const Module loaded = [] {
        Module m;
        const std::string path = programLibraryPath(http_module::kFile);
        const std::string name = path.empty() ? http_module::kFile : path;
        void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = ::dlerror();
            m.failure = "Unable to load " + name + (why ? std::string(": ") + why : "");
            return m;
        }
        m.entry = reinterpret_cast<http_module::Entry>(::dlsym(handle, http_module::kEntry));
        if (!m.entry) m.failure = name + " has no " + http_module::kEntry;
        return m;
    }();
    return loaded;
}

} // namespace

HttpResponse httpGet(const HttpRequest& request, const std::atomic<bool>* cancel) {
    const Module& m = module();
    if (!m.entry) throw HttpError(HttpError::Kind::Other, m.failure);
    http_module::Answer answer;
    m.entry(&request, cancel, &answer);
    if (!answer.ok) throw HttpError(answer.error, answer.errorText);
    return std::move(answer.response);
}

} // namespace platform
