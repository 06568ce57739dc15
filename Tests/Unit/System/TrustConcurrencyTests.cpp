#include "Host/System/PairingWindow.h"
#include "Host/System/TrustedDevices.h"
#include "Platform/Keychain/MemoryKeychain.h"
#include "Platform/Runtime/Runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

template <class F>
void onThreads(int count, F body) {
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) threads.emplace_back(body, i);
    for (auto& thread : threads) thread.join();
}

TEST(TrustConcurrency, TheWindowsLimitsHoldAcrossThreads) {
    auto runtime = platform::Runtime::makeVirtual();
    const auto window = std::make_shared<host::PairingWindow>(runtime->clock(), runtime->mainQueue());
    window->open();
    std::atomic<int> admitted{0};
    // Every attempt fails: three codes of three claims each, then pairing closes.
    onThreads(8, [&](int) {
        for (int i = 0; i < 50; ++i) {
            if (const auto ticket = window->admit()) {
                ++admitted;
                window->failed(*ticket);
            }
            (void)window->currentCode();
        }
    });
    EXPECT_EQ(admitted.load(), 9);
    EXPECT_EQ(window->currentCode(), std::nullopt);
    runtime->runUntilIdle();
}

TEST(TrustConcurrency, OneDeviceRedeemsACode) {
    auto runtime = platform::Runtime::makeVirtual();
    const auto window = std::make_shared<host::PairingWindow>(runtime->clock(), runtime->mainQueue());
    window->open();
    std::vector<lynt::PairingTicket> tickets;
    for (int i = 0; i < 3; ++i) tickets.push_back(*window->admit());
    std::atomic<int> redeemed{0};
    onThreads(3, [&](int i) { redeemed += window->redeem(tickets[std::size_t(i)]) ? 1 : 0; });
    EXPECT_EQ(redeemed.load(), 1);
    runtime->runUntilIdle();
}

TEST(TrustConcurrency, TheStoreStaysConsistentWhileSessionsAddAndCheck) {
    auto keychain = std::make_shared<platform::keychain::MemoryKeychain>();
    host::TrustedDevices trusted(keychain);
    onThreads(6, [&](int t) {
        for (int i = 0; i < 40; ++i) {
            const std::string id = "D" + std::to_string(t) + "-" + std::to_string(i);
            trusted.add({id, "n", "iphone", platform::Bytes(32, std::uint8_t(t)), {}});
            EXPECT_TRUE(trusted.isTrusted(id, platform::Bytes(32, std::uint8_t(t))));
            (void)trusted.all();
        }
    });
    EXPECT_EQ(trusted.all().size(), 240u);
    EXPECT_EQ(host::TrustedDevices(keychain).all().size(), 240u);
}

} // namespace
