// SPDX-License-Identifier: MIT
// One refresh finds 200 printers: ten printer hosts with twenty printers
// each, every printer on an address of its own, over IPv4 and over IPv6.
#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include "tests/support/printer_network.h"

namespace korvane::testing {
namespace {

constexpr int kHosts = 10;
constexpr int kPrintersPerHost = 20;
constexpr int kPrinters = kHosts * kPrintersPerHost;

class DiscoveryScaleTest : public PrinterNetworkTest {
protected:
    void StartFleet() {
#if !defined(_WIN32)
        // Each printer holds a few descriptors; make sure the process may.
        // (Windows programs leave the printers to korvane-sim-host, which
        // raises its own limit.)
        rlimit files{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
        files.rlim_cur = files.rlim_max;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
        ASSERT_GE(files.rlim_cur, static_cast<rlim_t>(8 * kPrinters)) << "too few file descriptors allowed";
#endif

        ASSERT_NO_FATAL_FAILURE(BuildNetwork(kHosts + 1));
        for (int h = 1; h <= kHosts; ++h) {
            const testnet::TestHost& host = net_->host(h);
            for (int k = 1; k <= kPrintersPerHost; ++k) {
                const std::string v4 = "198.19." + std::to_string(h) + "." + std::to_string(k);
                const std::string v6 = "fe80::" + std::to_string(h) + ":" + std::to_string(k);
                for (const auto& add :
                     {std::vector<std::string>{"-n", host.ns, "addr", "add", v4 + "/15", "dev", host.ifname},
                      std::vector<std::string>{"-n", host.ns, "addr", "add", v6 + "/64", "dev", host.ifname,
                                               "nodad"}}) {
                    const testnet::CommandResult added = testnet::RunIp(add);
                    ASSERT_TRUE(added.ok) << added.error;
                }
                // The datagram channel alone: fewer descriptors per printer.
                ASSERT_TRUE(StartPrinter(host.ns, {v4, v6 + "%" + std::to_string(host.ifindex)},
                                         SerialOf((h - 1) * kPrintersPerHost + k), {}, {false, true, false, false}));
            }
        }
    }
};

TEST_F(DiscoveryScaleTest, OneRefreshFinds200Printers) {
    ASSERT_NO_FATAL_FAILURE(StartFleet());
    for (const int32_t ipv6 : {0, 1}) {
        SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
        if (list_ != nullptr) {
            ASSERT_EQ(U_FreePrinterList(&list_), RC_OK);
        }
        ASSERT_EQ(U_OpenPrinterList(&list_), RC_OK);
        const Refreshed r = Refresh(ipv6, 2000);
        EXPECT_EQ(r.result, kPrinters);
        ASSERT_NE(list_, nullptr);
        EXPECT_EQ(list_->count, kPrinters);
        EXPECT_EQ(list_->capacity, kPrinters);
        const std::vector<std::string> serials = ListedSerials();
        EXPECT_EQ(std::set<std::string>(serials.begin(), serials.end()), SerialsOf(1, kPrinters));
        EXPECT_LT(r.elapsedMs, 4000);
    }
}

}  // namespace
}  // namespace korvane::testing
