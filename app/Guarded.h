// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <exception>
#include <functional>

namespace app {

// Runs a handler as the application's general error handler would: the
// text of an error that escapes goes to report, and the program goes on.
// Without report the error is thrown on.
inline void runGuarded(const std::function<void()>& fn,
                       const std::function<void(const QString&)>& report) {
    try {
        fn();
    } catch (const std::exception& e) {
        if (!report) throw;
        report(QString::fromStdString(e.what()));
    }
}

} // namespace app
