/*
 * Keeps a service registered with the Avahi daemon. Publishing and withdrawing record what is
 * wanted, under the poll's lock, and then call sync, which compares that with what is registered
 * and acts on the difference. The client callback runs the same sync when the daemon becomes
 * ready, so an early request is carried out then. Name collisions, lost clients and retries also
 * arrive as callbacks on the poll thread.
 */
#include "Platform/Network/AvahiAdvertiser.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include <optional>
#include <stdexcept>
#include <utility>

namespace platform {

namespace {
constexpr int clientRetryMillis = 5000;
// Alternative names tried at once when the name is taken; further collisions come back through
// the group's state callback.
constexpr int immediateRenames = 16;

// A DNS label holds 63 bytes: longer names are cut at a character boundary.
std::string clippedName(const std::string& name) {
    constexpr std::size_t limit = 63;
    if (name.size() <= limit) return name;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back until the first
    // dropped byte starts one. With a three-byte character at bytes 62 to 64, end goes from 63 to
    // 62 and the whole character is left out.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}
} // namespace

// Everything but the error handler is touched only on the poll thread or under the poll's lock.
struct AvahiAdvertiser::State {
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    // One timer for the advertiser's whole life, armed by makeClient and disarmed by onRetry.
    AvahiTimeout* retry = nullptr;
    // Kept while the daemon is away, so the service can be registered once it runs; empty after a
    // withdrawal.
    std::optional<ServiceRecord> wanted;
    // What the group holds (as asked, before any rename) and the name it is registered under.
    std::optional<ServiceRecord> registered;
    // May be clipped or renamed, so it can differ from the name in `wanted`.
    std::string name;

    // A failure to reach the daemon is reported once until it is reached again.
    bool unreachableReported = false;

    std::mutex handlerLock;
    std::function<void(const std::string&)> onError;

    // The handler is copied and then called without the lock, so it may itself call
    // setErrorHandler without a deadlock.
    void report(const std::string& text) {
        std::function<void(const std::string&)> handler;
        {
            std::lock_guard lock(handlerLock);
            handler = onError;
        }
        if (handler) handler("dns-sd: " + text);
    }

    // Without a client there is no error number to ask for, so the general failure code stands in.
    std::string clientError() const { return avahi_strerror(client ? avahi_client_errno(client) : AVAHI_ERR_FAILURE); }

    void makeClient() {
        int error = 0;
        // NO_FAIL: without a daemon the client waits for one instead of failing.
        client = avahi_client_new(avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL, &State::onClient, this, &error);
        if (!client) {
            // exchange sets the flag and returns its old value: the first failure reports, later
            // ones stay quiet until onClient sees the running state and clears it.
            if (!std::exchange(unreachableReported, true))
                report(std::string("no connection to the Avahi daemon (trying again every 5 s): ") + avahi_strerror(error));
            timeval due{};
            avahi_threaded_poll_get(poll)->timeout_update(retry, avahi_elapse_time(&due, clientRetryMillis, 0));
        }
    }

    void dropGroup() {
        // A reset withdraws the entries but keeps the group object for the next registration.
        if (group) avahi_entry_group_reset(group);
        registered.reset();
    }

    // Brings the registration in line with `wanted`, once the client runs.
    void sync() {
        if (!wanted) {
            dropGroup();
            return;
        }
        // Nothing is lost by returning here, as onClient calls sync again on reaching the running
        // state.
        if (!client || avahi_client_get_state(client) != AVAHI_CLIENT_S_RUNNING) return;
        // An unchanged service is left alone, and one whose TXT pairs alone differ is updated in
        // place rather than withdrawn and announced anew.
        if (registered && group && registered->sameService(*wanted)) {
            if (registered->txt != wanted->txt) updateTXT();
            return;
        }
        // Starts again from the requested name, dropping any alternative picked for an earlier
        // registration.
        name = clippedName(wanted->name);
        registerService();
    }

    // The caller frees the list. A record without pairs gives null, which is Avahi's empty list.
    AvahiStringList* txtList(const ServiceRecord& record) const {
        AvahiStringList* list = nullptr;
        // Each addition goes in front: add in reverse for the record's order.
        for (auto it = record.txt.rbegin(); it != record.txt.rend(); ++it)
            list = avahi_string_list_add_pair(list, it->first.c_str(), it->second.c_str());
        return list;
    }

    const char* domainOf(const ServiceRecord& record) const {
        // Null makes Avahi use its default domain.
        return record.domain.empty() ? nullptr : record.domain.c_str();
    }

    void rename() {
        // Avahi derives the next candidate from the current one, such as "Studio" to "Studio #2"
        // and then "Studio #3"; the string is Avahi's allocation and needs avahi_free.
        char* alternative = avahi_alternative_service_name(name.c_str());
        name = alternative;
        avahi_free(alternative);
    }

    // Registers `wanted` under `name`, so both must be set beforehand. `registered` is filled in
    // only after a successful commit; after a failure it stays empty and the next sync tries
    // again.
    void registerService() {
        if (!group) group = avahi_entry_group_new(client, &State::onGroup, this);
        if (!group) {
            report("the service could not be registered: " + clientError());
            return;
        }
        avahi_entry_group_reset(group);
        registered.reset();
        const ServiceRecord& record = *wanted;
        AvahiStringList* txt = txtList(record);
        int result = AVAHI_ERR_COLLISION;
        // The starting value of result lets the loop begin. Attempt 0 uses the name as it stands
        // and attempts 1 to 16 rename first, so up to 17 names are tried; any other error ends the
        // loop at once.
        for (int attempt = 0; attempt <= immediateRenames && result == AVAHI_ERR_COLLISION; ++attempt) {
            if (attempt > 0) rename();
            result = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                          name.c_str(), record.type.c_str(), domainOf(record), nullptr,
                                                          record.port, txt);
        }
        avahi_string_list_free(txt);
        if (result < 0) {
            report("the service \"" + name + "\" could not be added: " + avahi_strerror(result));
            return;
        }
        // Added entries are not announced until the commit. Success here only starts the process:
        // a conflict found on the network arrives later in onGroup.
        if (const int committed = avahi_entry_group_commit(group); committed < 0) {
            report(std::string("the service could not be published: ") + avahi_strerror(committed));
            return;
        }
        registered = record;
    }

    void updateTXT() {
        const ServiceRecord& record = *wanted;
        AvahiStringList* txt = txtList(record);
        // Avahi finds the entry by name, type and domain, so this has to pass the name actually
        // registered, not the one asked for.
        const int result = avahi_entry_group_update_service_txt_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                                       AvahiPublishFlags(0), name.c_str(),
                                                                       record.type.c_str(), domainOf(record), txt);
        avahi_string_list_free(txt);
        if (result < 0) {
            report(std::string("the TXT record could not be updated: ") + avahi_strerror(result));
            // Registering afresh carries the new record.
            registerService();
            return;
        }
        registered = record;
    }

    static void onClient(AvahiClient* c, AvahiClientState state, void* context) {
        auto& self = *static_cast<State*>(context);
        // Also called from inside avahi_client_new, before `client` is assigned.
        self.client = c;
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            self.unreachableReported = false;
            self.sync();
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The daemon's host name changes; services go again once it runs.
            self.dropGroup();
            break;
        case AVAHI_CLIENT_FAILURE: {
            // Read before the client is freed, since the number is stored in it.
            const int error = avahi_client_errno(c);
            // Freeing the client frees its group.
            avahi_client_free(c);
            self.client = nullptr;
            self.group = nullptr;
            self.registered.reset();
            // A disconnect just means the daemon went away, and the new client waits for its
            // return, so it is not reported as an error.
            if (error != AVAHI_ERR_DISCONNECTED) self.report(std::string("the Avahi client failed: ") + avahi_strerror(error));
            self.makeClient();
            break;
        }
        case AVAHI_CLIENT_CONNECTING:
            break;
        }
    }

    static void onGroup(AvahiEntryGroup* g, AvahiEntryGroupState state, void* context) {
        auto& self = *static_cast<State*>(context);
        // Drops callbacks from a group other than the current one. While `group` is still null
        // they pass, as one may come from inside avahi_entry_group_new before the assignment.
        if (g != self.group && self.group) return;
        if (state == AVAHI_ENTRY_GROUP_COLLISION) {
            // The name must change first, or registering again would run into the same conflict.
            self.rename();
            self.registerService();
        } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
            self.report("the service could not be registered: " +
                        std::string(avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(g)))));
        }
    }

    static void onRetry(AvahiTimeout* timeout, void* context) {
        auto& self = *static_cast<State*>(context);
        // A null time disarms the timer; makeClient arms it again if this attempt fails too.
        avahi_threaded_poll_get(self.poll)->timeout_update(timeout, nullptr);
        if (!self.client) self.makeClient();
    }
};

std::shared_ptr<AvahiAdvertiser> AvahiAdvertiser::make() { return std::shared_ptr<AvahiAdvertiser>(new AvahiAdvertiser()); }

AvahiAdvertiser::AvahiAdvertiser() : state_(std::make_unique<State>()) {
    state_->poll = avahi_threaded_poll_new();
    if (!state_->poll) throw std::runtime_error("dns-sd: no event loop for the Avahi client");
    const AvahiPoll* api = avahi_threaded_poll_get(state_->poll);
    // Created unarmed and before the first makeClient, which may need it at once.
    state_->retry = api->timeout_new(api, nullptr, &State::onRetry, state_.get());
    // Needs no lock, because the poll thread has not started yet.
    state_->makeClient();
    if (avahi_threaded_poll_start(state_->poll) < 0) state_->report("the Avahi client's thread did not start");
}

AvahiAdvertiser::~AvahiAdvertiser() {
    // Once the thread has stopped no callback can run, so the rest needs no lock. The client and
    // timer go before the poll they are attached to. Stopping waits for the thread, so this must
    // not run on the poll thread itself.
    avahi_threaded_poll_stop(state_->poll);
    if (state_->client) avahi_client_free(state_->client);
    if (state_->retry) avahi_threaded_poll_get(state_->poll)->timeout_free(state_->retry);
    avahi_threaded_poll_free(state_->poll);
}

void AvahiAdvertiser::publish(const ServiceRecord& record) {
    // The lock keeps the poll thread's callbacks out while the wish and the registration change
    // together.
    avahi_threaded_poll_lock(state_->poll);
    state_->wanted = record;
    state_->sync();
    avahi_threaded_poll_unlock(state_->poll);
}

void AvahiAdvertiser::withdraw() {
    avahi_threaded_poll_lock(state_->poll);
    // With nothing wanted, sync drops the registration whatever state the client is in.
    state_->wanted.reset();
    state_->sync();
    avahi_threaded_poll_unlock(state_->poll);
}

void AvahiAdvertiser::setErrorHandler(std::function<void(const std::string&)> handler) {
    std::lock_guard lock(state_->handlerLock);
    state_->onError = std::move(handler);
}

} // namespace platform
