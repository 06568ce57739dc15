/*
 * Maps keychain calls onto libsecret's blocking calls. Each call takes the mutex, turns the query
 * into a table of string attributes and searches with it; the results are then read, changed or
 * deleted one by one. Searches never unlock, so each method that needs an item's secret or changes
 * it checks for locks itself. GLib objects and lists are held by owning pointers, and each GError
 * goes through takeStatus or is freed in connect, so early returns leak nothing. An instance comes
 * only from connect, which guarantees a live proxy for the later calls.
 */
#include "Platform/Keychain/SecretServiceKeychain.h"

#include "Platform/Foundation/AppIdentity.h"
#include "Platform/Foundation/Utf8.h"

#include <libsecret/secret.h>

#include <string>

namespace platform::keychain {
namespace {

constexpr const char* kService = "service";
constexpr const char* kAccount = "account";
constexpr const char* kSynchronizable = "synchronizable";
constexpr const char* kAccessible = "accessible";

const SecretSchema* schema() {
    static const SecretSchema value = [] {
        // Static as well, since the schema keeps only a pointer to these characters and libsecret
        // reads them on every later call.
        static const std::string name = std::string(kAppIdentifier) + ".GenericPassword";
        // Zeroed so that the unused attribute slots have a null name, which is how libsecret finds
        // the end of the list.
        SecretSchema s{};
        s.name = name.c_str();
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {kService, SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {kAccount, SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {kSynchronizable, SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[3] = {kAccessible, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &value;
}

// These words are both stored with items and compared on reading. Changing one would keep searches
// from matching items already in the keyring.
const char* text(bool synchronizable) { return synchronizable ? "true" : "false"; }

const char* text(Accessibility accessible) {
    return accessible == Accessibility::afterFirstUnlock ? "afterFirstUnlock" : "afterFirstUnlockThisDeviceOnly";
}

// The status for a failure, freeing the error.
Status takeStatus(GError* error) {
    // The answer for any error not singled out below, such as a failure of the bus. The error must
    // not be null, as its domain is read at once.
    Status status = errSecNotAvailable;
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
        status = errSecInteractionNotAllowed;
    } else if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT) {
        status = errSecItemNotFound;
    } else if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) {
        status = errSecUserCanceled;
    }
    g_error_free(error);
    return status;
}

// GLib references, each dropped once.
struct ListFree {
    // Drops the reference on each item as well as the list nodes. A null list, the empty one,
    // never reaches this, since unique_ptr skips its deleter then.
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct TableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Items = std::unique_ptr<GList, ListFree>;
using Collection = std::unique_ptr<SecretCollection, ObjectUnref>;
using Value = std::unique_ptr<SecretValue, ValueUnref>;
using Table = std::unique_ptr<GHashTable, TableUnref>;

// Attribute values point into the strings passed in; the table lives only for one call.
Table attributes(const std::string& service, const std::string* account, const char* synchronizable,
                 const char* accessible = nullptr) {
    Table table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), gpointer(kService), gpointer(service.c_str()));
    // A null argument leaves its attribute out, and a search then accepts any value for it.
    // Without an account, the table matches every account of the service.
    if (account != nullptr) g_hash_table_insert(table.get(), gpointer(kAccount), gpointer(account->c_str()));
    if (synchronizable != nullptr) g_hash_table_insert(table.get(), gpointer(kSynchronizable), gpointer(synchronizable));
    if (accessible != nullptr) g_hash_table_insert(table.get(), gpointer(kAccessible), gpointer(accessible));
    return table;
}

// D-Bus carries attributes as UTF-8 strings without NUL; anything else cannot name an item.
bool isAttributeText(const std::string& text) {
    return text.find('\0') == std::string::npos && utf8::isValid(text);
}

bool isNameable(const Query& query) {
    return isAttributeText(query.service) && (!query.account || isAttributeText(*query.account));
}

// Asked before a change begins, so that one locked item turns the whole call down while the others
// are still untouched.
bool anyLocked(GList* items) {
    for (GList* at = items; at != nullptr; at = at->next) {
        if (secret_item_get_locked(SECRET_ITEM(at->data))) return true;
    }
    return false;
}

} // namespace

// Owns the reference to the service proxy and runs the search that the keychain methods start
// from. Defined here so that the header needs no libsecret types.
struct SecretServiceKeychain::Service {
    SecretService* proxy = nullptr;
    ~Service() {
        // The proxy is still null when connect gives up before getting one.
        if (proxy != nullptr) g_object_unref(proxy);
    }

    // Matching items without prompting to unlock; locked ones are included but not loaded.
    Status search(const Query& query, bool loadSecrets, Items& out) const {
        if (!isNameable(query)) return errSecParam;
        // For unsyncedOnly the table asks for synchronizable = "false", so an item lacking that
        // attribute is not found. For any, the attribute is left out and both kinds match.
        const Table table = attributes(query.service, query.account ? &*query.account : nullptr,
                                       query.sync == SyncMatch::unsyncedOnly ? text(false) : nullptr);
        // Without SECRET_SEARCH_ALL libsecret would return a single match, and update, remove and
        // listing would miss the rest. Secrets are loaded only on request, since only copyData
        // reads them.
        const int flags = SECRET_SEARCH_ALL | (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
        GError* error = nullptr;
        out.reset(secret_service_search_sync(proxy, schema(), table.get(), SecretSearchFlags(flags), nullptr, &error));
        if (error != nullptr) return takeStatus(error);
        // GLib's empty list is a null pointer. Success therefore promises at least one item, which
        // copyData relies on when it takes the first without a check.
        return out == nullptr ? errSecItemNotFound : errSecSuccess;
    }
};

SecretServiceKeychain::SecretServiceKeychain(std::unique_ptr<Service> service) : service_(std::move(service)) {}

SecretServiceKeychain::~SecretServiceKeychain() = default;

std::shared_ptr<SecretServiceKeychain> SecretServiceKeychain::connect() {
    GError* error = nullptr;
    auto service = std::make_unique<Service>();
    service->proxy = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (error != nullptr) {
        g_error_free(error);
        return nullptr;
    }
    if (service->proxy == nullptr) return nullptr;
    // A service answers when it names its default collection; without one nothing could be stored.
    const Collection collection(
        secret_collection_for_alias_sync(service->proxy, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    if (error != nullptr) {
        g_error_free(error);
        return nullptr;
    }
    if (collection.get() == nullptr) return nullptr;
    // The constructor is private, so make_shared could not reach it.
    return std::shared_ptr<SecretServiceKeychain>(new SecretServiceKeychain(std::move(service)));
}

Status SecretServiceKeychain::update(const Query& query, BytesView data) {
    std::lock_guard lock(mutex_);
    Items items;
    if (const Status status = service_->search(query, false, items); status != errSecSuccess) return status;
    if (anyLocked(items.get())) return errSecInteractionNotAllowed;
    // One value serves every match. libsecret copies the bytes, so the caller's view need only
    // last for this call.
    const Value value(secret_value_new(reinterpret_cast<const gchar*>(data.data()), gssize(data.size()),
                                       "application/octet-stream"));
    for (GList* at = items.get(); at != nullptr; at = at->next) {
        GError* error = nullptr;
        if (!secret_item_set_secret_sync(SECRET_ITEM(at->data), value.get(), nullptr, &error)) {
            // The first failure ends the loop, and items already written keep the new data: if the
            // second of three fails, the first is changed and the third is not.
            return error != nullptr ? takeStatus(error) : errSecIO;
        }
    }
    return errSecSuccess;
}

Status SecretServiceKeychain::add(const NewItem& item) {
    std::lock_guard lock(mutex_);
    if (!isAttributeText(item.service) || !isAttributeText(item.account)) return errSecParam;
    Items existing;
    // A query cannot ask for synchronizable items alone, so adding one searches both kinds and the
    // loop below sorts them out. With only an unsynced twin present, the search finds it, "false"
    // differs from "true", and the add goes on.
    const Query exact{item.service, item.account, item.synchronizable ? SyncMatch::any : SyncMatch::unsyncedOnly};
    const Status found = service_->search(exact, false, existing);
    // Finding nothing is the usual case for an add; any other failure leaves it unknown whether
    // the item exists.
    if (found != errSecSuccess && found != errSecItemNotFound) return found;
    for (GList* at = existing.get(); at != nullptr; at = at->next) {
        const Table attrs(secret_item_get_attributes(SECRET_ITEM(at->data)));
        const auto* sync = static_cast<const char*>(g_hash_table_lookup(attrs.get(), kSynchronizable));
        if (sync != nullptr && std::string_view(sync) == text(item.synchronizable)) return errSecDuplicateItem;
    }

    GError* error = nullptr;
    const Collection collection(
        secret_collection_for_alias_sync(service_->proxy, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    if (error != nullptr) return takeStatus(error);
    if (collection.get() == nullptr) return errSecNoDefaultKeychain;
    // Checked up front so that a locked collection gives a plain status instead of an attempt to
    // create in it.
    if (secret_collection_get_locked(collection.get())) return errSecInteractionNotAllowed;

    // The table borrows strings from the item, which outlives the create call. Accessibility is
    // stored but never searched by.
    const Table table = attributes(item.service, &item.account, text(item.synchronizable), text(item.accessible));
    // Shown to the user by keyring managers; no lookup here depends on it.
    const std::string label = std::string(kAppFolderName) + ": " + item.service + " " + item.account;
    const Value value(secret_value_new(reinterpret_cast<const gchar*>(item.data.data()), gssize(item.data.size()),
                                       "application/octet-stream"));
    // SECRET_ITEM_CREATE_NONE does not replace an item with equal attributes, so the search above
    // is what tells duplicates apart.
    SecretItem* created = secret_item_create_sync(collection.get(), schema(), table.get(), label.c_str(), value.get(),
                                                  SECRET_ITEM_CREATE_NONE, nullptr, &error);
    if (error != nullptr) return takeStatus(error);
    if (created == nullptr) return errSecIO;
    g_object_unref(created);
    return errSecSuccess;
}

DataAnswer SecretServiceKeychain::copyData(const Query& query) {
    std::lock_guard lock(mutex_);
    Items items;
    if (const Status status = service_->search(query, true, items); status != errSecSuccess) return {status, std::nullopt};
    auto* item = SECRET_ITEM(items.get()->data);
    // The search lists locked items without their secrets. Testing this first keeps a locked item
    // distinct from one that has no secret to give.
    if (secret_item_get_locked(item)) return {errSecInteractionNotAllowed, std::nullopt};
    const Value value(secret_item_get_secret(item));
    if (value.get() == nullptr) return {errSecSuccess, std::nullopt};
    gsize size = 0;
    const gchar* bytes = secret_value_get(value.get(), &size);
    // The bytes belong to the value, which is released on return, so they are copied out here.
    return {errSecSuccess, Bytes(reinterpret_cast<const std::uint8_t*>(bytes), reinterpret_cast<const std::uint8_t*>(bytes) + size)};
}

AttributesAnswer SecretServiceKeychain::copyAttributes(const Query& query) {
    std::lock_guard lock(mutex_);
    Items items;
    if (const Status status = service_->search(query, false, items); status != errSecSuccess) return {status, {}};
    // No lock check here: attributes can be read while an item is locked, so listing works on a
    // locked collection too.
    AttributesAnswer answer{errSecSuccess, {}};
    for (GList* at = items.get(); at != nullptr; at = at->next) {
        const Table attrs(secret_item_get_attributes(SECRET_ITEM(at->data)));
        const auto* account = static_cast<const char*>(g_hash_table_lookup(attrs.get(), kAccount));
        // Without an account the item could not be named in a later query.
        if (account == nullptr) continue;
        const auto* sync = static_cast<const char*>(g_hash_table_lookup(attrs.get(), kSynchronizable));
        const auto* accessible = static_cast<const char*>(g_hash_table_lookup(attrs.get(), kAccessible));
        ItemAttributes entry;
        // Copied, because the string belongs to the attribute table, which is freed at the end of
        // each round.
        entry.account = account;
        entry.synchronizable = sync != nullptr && std::string_view(sync) == text(true);
        // A missing or unknown word reads as the narrower, this-device-only setting.
        entry.accessible = accessible != nullptr && std::string_view(accessible) == text(Accessibility::afterFirstUnlock)
                               ? Accessibility::afterFirstUnlock
                               : Accessibility::afterFirstUnlockThisDeviceOnly;
        answer.items.push_back(std::move(entry));
    }
    return answer;
}

Status SecretServiceKeychain::remove(const Query& query) {
    std::lock_guard lock(mutex_);
    Items items;
    if (const Status status = service_->search(query, false, items); status != errSecSuccess) return status;
    // As in update, locks are checked before the first deletion; a later failure leaves earlier
    // deletions in place.
    if (anyLocked(items.get())) return errSecInteractionNotAllowed;
    for (GList* at = items.get(); at != nullptr; at = at->next) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(SECRET_ITEM(at->data), nullptr, &error)) {
            return error != nullptr ? takeStatus(error) : errSecIO;
        }
    }
    return errSecSuccess;
}

} // namespace platform::keychain
