// SPDX-License-Identifier: MIT
#include "simulator/traffic_capture.h"

namespace korvane::sim {

void TrafficCapture::Record(int printer, const Traffic& event) {
    using korvane::capture::Endpoint;
    Endpoint peer, own;
    // An event whose peer or own address does not parse is left out of the file without notice.
    if (!korvane::capture::ParseEndpoint(event.peerAddress, event.peerPort, &peer) ||
        !korvane::capture::ParseEndpoint(event.localAddress, event.localPort, &own))
        return;
    // Adds the steady time since construction to the calendar time read then: an event 2.5 s later
    // is stamped wallOrigin_ + 2.5 s, even if the system clock was changed meanwhile.
    const auto when = wallOrigin_ +
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(event.time - steadyOrigin_);
    // Connections are numbered per printer.
    const std::uint64_t stream = (static_cast<std::uint64_t>(printer) << 40) | event.connection;
    // The order of the endpoints gives a datagram's direction, sender first.
    if (event.channel == kDatagramChannel) {
        if (event.what == Traffic::What::kReceived) file_.Datagram(peer, own, event.bytes, when);
        if (event.what == Traffic::What::kSent) file_.Datagram(own, peer, event.bytes, when);
        return;
    }
    switch (event.what) {
        case Traffic::What::kAccepted: file_.StreamOpened(stream, peer, own, when); break;
        case Traffic::What::kReceived: file_.StreamData(stream, true, event.bytes, when); break;
        case Traffic::What::kSent: file_.StreamData(stream, false, event.bytes, when); break;
        case Traffic::What::kClosed: file_.StreamClosed(stream, true, false, when); break;
        case Traffic::What::kMessage: break;  // its bytes came with the receives
    }
}

}  // namespace korvane::sim
