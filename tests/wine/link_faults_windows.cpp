// Link faults in Windows test programs. The faults are nftables rules and a
// VDE wire that the Linux test process sets up between test hosts; the
// simulator host does not offer them to Windows programs, so the tests that
// need them skip with this reason, and nothing here changes any link.
#include "tests/support/link_faults.h"

namespace korvane::testnet {

namespace {
const char kWhy[] =
    "link faults are nftables rules and a VDE wire that a Linux test process sets up between test hosts; "
    "korvane-sim-host does not offer them to Windows test programs";

bool Refused(std::string* error) {
    if (error != nullptr) *error = kWhy;
    return false;
}
}  // namespace

bool LinkFaultsAvailable(std::string* why) { return Refused(why); }

LinkFaults::LinkFaults(const TestNetwork& net, int host) : net_(&net), host_(host) {}
LinkFaults::~LinkFaults() = default;
bool LinkFaults::Apply(const FaultPlan& /*plan*/, std::string* error) { return Refused(error); }
bool LinkFaults::SetDelay(int /*ms*/, int /*jitterMs*/, std::string* error, long /*bytesPerSecond*/) {
    return Refused(error);
}
bool LinkFaults::Counts(FaultCounts* /*counts*/, std::string* error) const { return Refused(error); }
bool LinkFaults::DroppedFrom(const std::string& /*address*/, std::uint64_t* /*packets*/, std::string* error) const {
    return Refused(error);
}
bool LinkFaults::Clear(std::string* error) { return Refused(error); }
std::vector<pid_t> LinkFaults::WireProcesses() const { return {}; }

}  // namespace korvane::testnet
