// SPDX-License-Identifier: MIT
#include "session/held_messages.h"

namespace korvane {

std::int32_t CountHeldMessages(const PrinterSession& s) {
    if (IsDatagram(s) || !IsOpen(s)) return 0;
    const StreamHold& hold = s.held;
    // The receive feeds its framer from `framed` on; so does this copy.
    ReceiveFramer framer = hold.framer;
    std::int32_t messages = 0;
    for (std::int32_t at = hold.framed; at < hold.count;) {
        const FramedRun run = framer.Next(hold.bytes + at, static_cast<std::size_t>(hold.count - at));
        at += static_cast<std::int32_t>(run.size);
        if (run.oversized ? run.sizeLearned : run.completes) ++messages;
    }
    return messages;
}

}  // namespace korvane
