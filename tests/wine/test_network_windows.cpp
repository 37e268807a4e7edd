// The test-network harness in Windows test programs. Test hosts are Linux
// network namespaces that a test builds and enters from its own process;
// a Windows program can do neither, so every test that needs them is
// skipped with this reason, and nothing here builds or enters anything.
#include "tests/support/test_network.h"

namespace korvane::testnet {

namespace {
const char kWhy[] =
    "test hosts are Linux network namespaces that the test process builds and enters itself; "
    "a Windows test program under Wine can do neither";
}  // namespace

bool NamespacesAvailable(std::string* why) {
    if (why != nullptr) *why = kWhy;
    return false;
}

std::unique_ptr<TestNetwork> TestNetwork::Create(int /*hostCount*/, std::string* error) {
    if (error != nullptr) *error = kWhy;
    return nullptr;
}

TestNetwork::~TestNetwork() = default;
TestNetwork::TestNetwork(TestNetwork&& other) noexcept = default;
TestNetwork& TestNetwork::operator=(TestNetwork&& other) noexcept = default;

std::vector<std::string> TestNetwork::namespaces() const { return {}; }

void SweepStaleNamespaces() {}

std::vector<std::string> NamespaceNames() { return {}; }

CommandResult RunIp(const std::vector<std::string>& /*args*/) {
    CommandResult result;
    result.error = kWhy;
    return result;
}

NamespaceScope::NamespaceScope(const std::string& /*ns*/) : error_(kWhy) {}
NamespaceScope::~NamespaceScope() = default;

}  // namespace korvane::testnet
