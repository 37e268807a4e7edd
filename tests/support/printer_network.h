// SPDX-License-Identifier: MIT
// The placement of printers in a test network (printer_fixture.h): host 0
// runs the library, hosts 1 .. n each run one simulated printer that
// answers requests and discovery, and the last host is a stranger from which
// a test can send datagrams of its own. The test builds the network.
#pragma once

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "korvane.h"
#include "simulator/simulated_printer.h"
#include "simulator/simulator.h"
#include "tests/support/fault_platform.h"
#include "tests/support/printer_fixture.h"
#include "tests/support/host_socket.h"
#include "tests/support/test_network.h"

namespace korvane::testing {

using Clock = std::chrono::steady_clock;

inline std::string SerialOf(int printer) {
    std::string digits = std::to_string(printer);
    return "DISC" + std::string(digits.size() < 6 ? 6 - digits.size() : 0, '0') + digits;
}

// What a refresh gave.
struct Refreshed {
    int32_t result = 0;
    int32_t error = 0;
    long elapsedMs = 0;
};

class OnPrinterNetwork {
protected:
    static constexpr bool kHasPrinter = false;
    bool Ready(std::string* why) { return testnet::NamespacesAvailable(why); }
    void Unplace() {
        printers_.clear();  // stops them before their namespaces go
        if (list_ != nullptr) {
            EXPECT_EQ(U_FreePrinterList(&list_), RC_OK);
        }
        net_.reset();
    }

    // Builds a network of `hostCount` hosts and opens the list; call it
    // within ASSERT_NO_FATAL_FAILURE.
    void BuildNetwork(int hostCount) {
        std::string error;
        net_ = testnet::TestNetwork::Create(hostCount, &error);
        ASSERT_NE(net_, nullptr) << error;
        ASSERT_EQ(U_OpenPrinterList(&list_), RC_OK);
    }

    // Builds the network with `printers` printers, one per host, and starts
    // them; call it within ASSERT_NO_FATAL_FAILURE.
    void Build(int printers, sim::DiscoveryBehaviour behaviour = {}) {
        ASSERT_NO_FATAL_FAILURE(BuildNetwork(printers + 2));
        for (int i = 1; i <= printers; ++i) {
            const testnet::TestHost& host = net_->host(i);
            ASSERT_TRUE(StartPrinter(host.ns, {host.ipv4Text, host.ipv6Text + "%" + std::to_string(host.ifindex)},
                                     SerialOf(i), behaviour));
        }
    }

    bool StartPrinter(const std::string& ns, std::vector<std::string> addresses, const std::string& serial,
                      const sim::DiscoveryBehaviour& behaviour,
                      std::array<bool, sim::kChannelCount> channels = {true, true, true, true}) {
        sim::SimulatorOptions options;
        options.printer.channels = channels;
        options.netns = ns;
        options.addresses = std::move(addresses);
        options.printer.identity.serial = serial;
        options.printer.discovery = true;
        options.printer.faults.discovery = behaviour;
        auto printer = std::make_unique<sim::Simulator>(options);
        std::string error;
        if (!printer->Start(&error)) {
            ADD_FAILURE() << serial << ": " << error;
            return false;
        }
        printers_.push_back(std::move(printer));
        return true;
    }

    const testnet::TestHost& library() const { return net_->host(0); }
    const testnet::TestHost& stranger() const { return net_->host(net_->hostCount() - 1); }

    // One refresh of list_, run on a thread inside the library's host.
    Refreshed Refresh(int32_t ipv6, int32_t searchMs) {
        return testnet::RunInNamespace(library().ns, [&] {
            Refreshed r;
            r.error = -77;
            const Clock::time_point start = Clock::now();
            r.result = P_RefreshPrinterList(ipv6, &list_, &r.error, searchMs);
            r.elapsedMs = static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
            return r;
        });
    }

    // The serials of the listed printers, in list order.
    std::vector<std::string> ListedSerials() const {
        std::vector<std::string> serials;
        for (int32_t i = 0; list_ != nullptr && i < list_->count; ++i) {
            const std::uint8_t* id = list_->entries[i].bytes + PRINTER_IDENTITY_OFFSET;
            std::size_t n = 0;
            while (n < PRINTER_IDENTITY_SIZE && id[n] != 0) ++n;
            serials.emplace_back(reinterpret_cast<const char*>(id), n);
        }
        return serials;
    }

    std::set<std::string> SerialsOf(int first, int last) const {
        std::set<std::string> serials;
        for (int i = first; i <= last; ++i) serials.insert(SerialOf(i));
        return serials;
    }

    std::unique_ptr<testnet::TestNetwork> net_;
    std::vector<std::unique_ptr<sim::Simulator>> printers_;
    PrinterList* list_ = nullptr;
};

using PrinterNetworkTest = PrinterTest<OnPrinterNetwork>;
using testnet::HostSocket;

}  // namespace korvane::testing
