/*
 * Several real threads call the pairing window and the store of trusted devices at once, and the
 * tests check totals that would come out differently if a call were not atomic. A helper starts
 * the threads and joins them, so the final checks read settled state. The reset test forces one
 * particular interleaving instead, using a keychain that holds its first update until the test
 * releases it. The window tests take their clock and queue from a virtual runtime and drain it
 * before they end.
 */
#include "Host/System/PairingWindow.h"
#include "Host/System/TrustedDevices.h"
#include "Platform/Keychain/MemoryKeychain.h"
#include "Platform/Runtime/Runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A memory keychain whose first update waits until the test lets it go, and which tells when
// a removal arrives.
class GatedKeychain final : public platform::keychain::Keychain {
public:
    platform::keychain::Status update(const platform::keychain::Query& query, platform::BytesView data) override {
        {
            std::unique_lock lock(mutex_);
            // The flag is set before the wait, so a later update passes straight through. The wait
            // gives up mutex_ while it sleeps, which lets a removal on another thread record
            // itself meanwhile.
            if (!gated_) {
                gated_ = true;
                entered_ = true;
                changed_.notify_all();
                changed_.wait(lock, [&] { return released_; });
            }
        }
        return inner_.update(query, data);
    }
    platform::keychain::Status add(const platform::keychain::NewItem& item) override { return inner_.add(item); }
    platform::keychain::DataAnswer copyData(const platform::keychain::Query& query) override {
        return inner_.copyData(query);
    }
    platform::keychain::AttributesAnswer copyAttributes(const platform::keychain::Query& query) override {
        return inner_.copyAttributes(query);
    }
    platform::keychain::Status remove(const platform::keychain::Query& query) override {
        {
            // The flag goes up before the inner removal runs, so it means that a removal has
            // arrived, not that it has finished.
            std::lock_guard lock(mutex_);
            removed_ = true;
            changed_.notify_all();
        }
        return inner_.remove(query);
    }

    void waitUntilEntered() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_; });
    }
    // Waits a little for a removal, then lets the held update go.
    void releaseAfterRemovalOrAWhile() {
        std::unique_lock lock(mutex_);
        // The time limit is needed: a store that makes a reset wait for a running save never
        // reaches remove() while the update is held, and an unlimited wait would hang. Both
        // outcomes are fine, so the result is ignored.
        changed_.wait_for(lock, std::chrono::milliseconds(100), [&] { return removed_; });
        released_ = true;
        changed_.notify_all();
    }
    // Takes no lock, so call it once the other threads are joined.
    std::size_t items() const { return inner_.items().size(); }

private:
    platform::keychain::MemoryKeychain inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool gated_ = false, entered_ = false, released_ = false, removed_ = false;
};

template <class F>
void onThreads(int count, F body) {
    std::vector<std::thread> threads;
    // Each thread gets its own copy of body, but the lambdas capture by reference, so the copies
    // share the test's variables. Joining before the return keeps those references valid.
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
        // Eight threads make 400 attempts, far more than the nine that can be admitted, so the
        // surplus ones run into the closed window.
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
    // The three tickets belong to the same code, because nothing fails or is redeemed in between.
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
            // Thread and loop number make the id unique, so 6 x 40 adds give 240 records and none
            // replaces another.
            const std::string id = "D" + std::to_string(t) + "-" + std::to_string(i);
            trusted.add({id, "n", "iphone", platform::Bytes(32, std::uint8_t(t)), {}});
            EXPECT_TRUE(trusted.isTrusted(id, platform::Bytes(32, std::uint8_t(t))));
            (void)trusted.all();
        }
    });
    EXPECT_EQ(trusted.all().size(), 240u);
    // A second store on the same keychain sees what was saved, not what the first one holds in
    // memory.
    EXPECT_EQ(host::TrustedDevices(keychain).all().size(), 240u);
}

// A reset while a pairing's record is still being saved must not leave that record behind
// in the keychain, where the next launch would trust the device again.
TEST(TrustConcurrency, AResetIsNotOvertakenByASaveInProgress) {
    auto keychain = std::make_shared<GatedKeychain>();
    host::TrustedDevices trusted(keychain);
    std::thread adding([&] { trusted.add({"D", "n", "iphone", platform::Bytes(32, 7), {}}); });
    // The reset must start after the save is inside the keychain. Started earlier, it could finish
    // on an empty store, and the device added afterwards would rightly stay.
    keychain->waitUntilEntered();
    std::thread resetting([&] { trusted.removeAll(); });
    keychain->releaseAfterRemovalOrAWhile();
    adding.join();
    resetting.join();
    EXPECT_TRUE(trusted.all().empty());
    EXPECT_EQ(keychain->items(), 0u);
    EXPECT_TRUE(host::TrustedDevices(keychain).all().empty());
}

} // namespace
