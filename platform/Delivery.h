// SPDX-License-Identifier: MIT
#pragma once

namespace platform {

// Where a component hands over its work (played buffers, timer ticks): posted
// to the main thread, on the back-end's own callback thread, or on a thread of
// the component's own.
enum class Delivery { MainThread, BackendThread, OwnThread };

} // namespace platform
