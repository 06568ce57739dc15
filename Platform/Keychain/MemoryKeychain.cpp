/*
 * Keeps the items in one vector behind one mutex and answers each keychain call by scanning it. A
 * call takes the lock, counts itself if it writes, then asks faultFor whether a planted status
 * replaces the real answer. Items are touched only after that, so a faulted call changes nothing
 * yet still counts. Data is wiped before it is replaced, erased or destroyed.
 */
#include "Platform/Keychain/MemoryKeychain.h"

#include "Platform/Crypto/SecureMemory.h"

#include <algorithm>

namespace platform::keychain {
namespace {

void wipe(Bytes& bytes) {
    secureWipe(bytes);
    bytes.clear();
}

} // namespace

MemoryKeychain::~MemoryKeychain() {
    for (auto& item : items_) wipe(item.data);
}

// Expects the caller to hold the mutex. A query without an account looks at the service fault
// alone, even if it would match an account with a fault of its own. With "a" set to fail on
// writes, copyData for "a" goes through while update for "a" gets the planted status.
std::optional<Status> MemoryKeychain::faultFor(const std::optional<std::string>& account, bool writing) const {
    if (!account) {
        if (serviceFault_ != errSecSuccess) return serviceFault_;
        return std::nullopt;
    }
    if (const auto it = faults_.find(*account); it != faults_.end() && (writing || it->second.on == FaultOn::everything)) {
        return it->second.status;
    }
    return std::nullopt;
}

Status MemoryKeychain::update(const Query& query, BytesView data) {
    std::lock_guard lock(mutex_);
    ++writeCalls_;
    if (const auto fault = faultFor(query.account, true)) return *fault;
    Status status = errSecItemNotFound;
    for (auto& item : items_) {
        if (!matches(query, item.service, item.account, item.synchronizable)) continue;
        // Wiped first, because assigning longer data may move to a new buffer and release the old
        // one with the secret still in it.
        wipe(item.data);
        item.data.assign(data.begin(), data.end());
        status = errSecSuccess;
    }
    return status;
}

Status MemoryKeychain::add(const NewItem& item) {
    std::lock_guard lock(mutex_);
    ++writeCalls_;
    if (const auto fault = faultFor(item.account, true)) return *fault;
    // The synchronizable flag is part of the name, so one service and account can be held twice,
    // once of each kind.
    const bool exists = std::any_of(items_.begin(), items_.end(), [&](const Item& other) {
        return other.service == item.service && other.account == item.account &&
               other.synchronizable == item.synchronizable;
    });
    if (exists) return errSecDuplicateItem;
    items_.push_back({item.service, item.account, Bytes(item.data.begin(), item.data.end()), item.accessible, item.synchronizable});
    return errSecSuccess;
}

DataAnswer MemoryKeychain::copyData(const Query& query) {
    std::lock_guard lock(mutex_);
    if (const auto fault = faultFor(query.account, false)) return {*fault, std::nullopt};
    for (const auto& item : items_) {
        if (matches(query, item.service, item.account, item.synchronizable)) return {errSecSuccess, item.data};
    }
    return {errSecItemNotFound, std::nullopt};
}

AttributesAnswer MemoryKeychain::copyAttributes(const Query& query) {
    std::lock_guard lock(mutex_);
    if (const auto fault = faultFor(query.account, false)) return {*fault, {}};
    AttributesAnswer answer;
    for (const auto& item : items_) {
        if (matches(query, item.service, item.account, item.synchronizable)) {
            answer.items.push_back({item.account, item.accessible, item.synchronizable});
        }
    }
    answer.status = answer.items.empty() ? errSecItemNotFound : errSecSuccess;
    return answer;
}

Status MemoryKeychain::remove(const Query& query) {
    std::lock_guard lock(mutex_);
    ++writeCalls_;
    if (const auto fault = faultFor(query.account, true)) return *fault;
    // A partition rather than remove_if: the doomed items stay whole at the tail, where their data
    // can still be wiped, and the survivors keep their order.
    const auto doomed = std::stable_partition(items_.begin(), items_.end(), [&](const Item& item) {
        return !matches(query, item.service, item.account, item.synchronizable);
    });
    if (doomed == items_.end()) return errSecItemNotFound;
    for (auto it = doomed; it != items_.end(); ++it) wipe(it->data);
    items_.erase(doomed, items_.end());
    return errSecSuccess;
}

void MemoryKeychain::setFault(const std::string& account, Status status, FaultOn on) {
    std::lock_guard lock(mutex_);
    if (status == errSecSuccess) {
        faults_.erase(account);
    } else {
        faults_[account] = {status, on};
    }
}

void MemoryKeychain::setServiceFault(Status status) {
    std::lock_guard lock(mutex_);
    serviceFault_ = status;
}

std::vector<Item> MemoryKeychain::items() const {
    std::lock_guard lock(mutex_);
    return items_;
}

std::size_t MemoryKeychain::writeCalls() const {
    std::lock_guard lock(mutex_);
    return writeCalls_;
}

} // namespace platform::keychain
