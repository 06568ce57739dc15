#include "Platform/Pulse/PulseContext.h"

#include "Platform/Foundation/AppIdentity.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <pulse/subscribe.h>
#include <pulse/volume.h>

namespace platform {

namespace {

std::string property(const pa_proplist* list, const char* key) {
    const char* value = list ? pa_proplist_gets(list, key) : nullptr;
    return value ? value : "";
}

// One list request: its items, and whether the server ended the list (or failed it).
template <class Item, class Info>
struct ListReply {
    ListReply(PulseMainLoop* l, const std::string* p, Item (*c)(const Info&, const std::string&))
        : loop(l), prefix(p), convert(c) {}
    PulseMainLoop* loop;
    const std::string* prefix;
    Item (*convert)(const Info&, const std::string&);
    bool done = false;
    bool failed = false;
    std::vector<Item> items;
};

template <class Item, class Info>
void onListItem(pa_context*, const Info* info, int eol, void* user) {
    auto* reply = static_cast<ListReply<Item, Info>*>(user);
    if (eol != 0) {
        reply->failed = eol < 0;
        reply->done = true;
        reply->loop->signal();
        return;
    }
    if (info) reply->items.push_back(reply->convert(*info, *reply->prefix));
}

PulseContext::SinkInput sinkInputOf(const pa_sink_input_info& info, const std::string&) {
    return {info.index, info.client, info.sink, property(info.proplist, PA_PROP_APPLICATION_ID),
            property(info.proplist, PA_PROP_APPLICATION_PROCESS_BINARY)};
}

PulseContext::Sink sinkOf(const pa_sink_info& info, const std::string& prefix) {
    PulseContext::Sink sink{info.index, info.name ? info.name : "", {}};
    void* state = nullptr;
    while (const char* key = pa_proplist_iterate(info.proplist, &state)) {
        std::string k = key;
        if (!prefix.empty() && k.starts_with(prefix)) sink.properties[k] = property(info.proplist, key);
    }
    return sink;
}

PulseContext::Client clientOf(const pa_client_info& info, const std::string&) {
    return {info.index, property(info.proplist, PA_PROP_APPLICATION_PROCESS_ID)};
}

PulseContext::Module moduleOf(const pa_module_info& info, const std::string&) {
    return {info.index, info.name ? info.name : "", info.argument ? info.argument : ""};
}

} // namespace

struct PulseContext::Reply {
    explicit Reply(PulseMainLoop* l) : loop(l) {}
    PulseMainLoop* loop;
    bool done = false;
    bool success = false;
    std::uint32_t index = PA_INVALID_INDEX;
    std::string text;

    static void onSuccess(pa_context*, int success, void* user) {
        auto* r = static_cast<Reply*>(user);
        r->success = success != 0;
        r->done = true;
        r->loop->signal();
    }
    static void onIndex(pa_context*, std::uint32_t index, void* user) {
        auto* r = static_cast<Reply*>(user);
        r->index = index;
        r->success = index != PA_INVALID_INDEX;
        r->done = true;
        r->loop->signal();
    }
    static void onServerInfo(pa_context*, const pa_server_info* info, void* user) {
        auto* r = static_cast<Reply*>(user);
        r->success = info != nullptr;
        if (info && info->default_sink_name) r->text = info->default_sink_name;
        r->done = true;
        r->loop->signal();
    }
};

PulseContext::PulseContext(PulseMainLoop& loop, std::string server, std::string ownPropertyPrefix)
    : loop_(loop), server_(std::move(server)), ownPropertyPrefix_(std::move(ownPropertyPrefix)) {}

PulseContext::~PulseContext() { close(); }

void PulseContext::close() {
    if (!context_) return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
}

bool PulseContext::ready() const { return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY; }

bool PulseContext::ensureReady() {
    if (ready()) return true;
    close();
    if (!loop_.running()) return false;
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Ovalis Host");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, std::string(kAppIdentifier).c_str());
    context_ = pa_context_new_with_proplist(loop_.api(), "Ovalis Host", props);
    pa_proplist_free(props);
    if (!context_) return false;
    pa_context_set_state_callback(
        context_, [](pa_context*, void* user) { static_cast<PulseContext*>(user)->loop_.signal(); }, this);
    // Never start a sound server of our own: the desktop's is the one whose sound is wanted.
    if (pa_context_connect(context_, server_.empty() ? nullptr : server_.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        close();
        return false;
    }
    loop_.waitUntil([this] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) || ready(); }, kReplyLimit);
    if (!ready()) {
        close();
        return false;
    }
    ++generation_;
    pa_context_set_subscribe_callback(
        context_,
        [](pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* user) {
            auto* self = static_cast<PulseContext*>(user);
            const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
            if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SINK_INPUT &&
                kind != PA_SUBSCRIPTION_EVENT_REMOVE && self->onSinkInputEvent)
                self->onSinkInputEvent(index, kind == PA_SUBSCRIPTION_EVENT_NEW);
        },
        this);
    if (pa_operation* op = pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr))
        pa_operation_unref(op);
    if (onConnected) onConnected();
    return ready();
}

bool PulseContext::await(pa_operation* operation, const bool& done) {
    if (!operation) return false;
    loop_.waitUntil(
        [&] { return done || pa_operation_get_state(operation) != PA_OPERATION_RUNNING || !ready(); }, kReplyLimit);
    // A request the server never answered must not call back into a reply that has gone.
    if (!done) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return done;
}

bool PulseContext::awaitSuccess(pa_operation* operation, Reply& reply) { return await(operation, reply.done) && reply.success; }

std::optional<std::string> PulseContext::defaultSinkName() {
    if (!ready()) return std::nullopt;
    Reply reply(&loop_);
    if (!awaitSuccess(pa_context_get_server_info(context_, &Reply::onServerInfo, &reply), reply)) return std::nullopt;
    return reply.text;
}

template <class Item, class Info>
std::optional<std::vector<Item>> PulseContext::list(
    pa_operation* (*request)(pa_context*, void (*)(pa_context*, const Info*, int, void*), void*),
    Item (*convert)(const Info&, const std::string&)) {
    if (!ready()) return std::nullopt;
    ListReply<Item, Info> reply(&loop_, &ownPropertyPrefix_, convert);
    if (!await(request(context_, &onListItem<Item, Info>, &reply), reply.done) || reply.failed) return std::nullopt;
    return std::move(reply.items);
}

std::optional<std::vector<PulseContext::SinkInput>> PulseContext::sinkInputs() {
    return list(&pa_context_get_sink_input_info_list, &sinkInputOf);
}

std::optional<std::vector<PulseContext::Sink>> PulseContext::sinks() { return list(&pa_context_get_sink_info_list, &sinkOf); }

std::optional<std::vector<PulseContext::Client>> PulseContext::clients() {
    return list(&pa_context_get_client_info_list, &clientOf);
}

std::optional<std::vector<PulseContext::Module>> PulseContext::modules() {
    return list(&pa_context_get_module_info_list, &moduleOf);
}

std::optional<std::uint32_t> PulseContext::loadModule(const std::string& name, const std::string& argument) {
    if (!ready()) return std::nullopt;
    Reply reply(&loop_);
    if (!awaitSuccess(pa_context_load_module(context_, name.c_str(), argument.c_str(), &Reply::onIndex, &reply), reply))
        return std::nullopt;
    return reply.index;
}

bool PulseContext::unloadModule(std::uint32_t module) {
    if (!ready()) return false;
    Reply reply(&loop_);
    return awaitSuccess(pa_context_unload_module(context_, module, &Reply::onSuccess, &reply), reply);
}

bool PulseContext::moveSinkInput(std::uint32_t sinkInput, std::uint32_t sink) {
    if (!ready()) return false;
    Reply reply(&loop_);
    return awaitSuccess(pa_context_move_sink_input_by_index(context_, sinkInput, sink, &Reply::onSuccess, &reply), reply);
}

bool PulseContext::moveSinkInput(std::uint32_t sinkInput, const std::string& sinkName) {
    if (!ready() || sinkName.empty()) return false;
    Reply reply(&loop_);
    return awaitSuccess(
        pa_context_move_sink_input_by_name(context_, sinkInput, sinkName.c_str(), &Reply::onSuccess, &reply), reply);
}

bool PulseContext::setDefaultSink(const std::string& name) {
    if (!ready() || name.empty()) return false;
    Reply reply(&loop_);
    return awaitSuccess(pa_context_set_default_sink(context_, name.c_str(), &Reply::onSuccess, &reply), reply);
}

bool PulseContext::setSinkVolumeToUnity(std::uint32_t sink) {
    if (!ready()) return false;
    pa_cvolume volume;
    pa_cvolume_set(&volume, 2, PA_VOLUME_NORM);
    Reply reply(&loop_);
    if (!awaitSuccess(pa_context_set_sink_volume_by_index(context_, sink, &volume, &Reply::onSuccess, &reply), reply))
        return false;
    Reply unmuted(&loop_);
    return awaitSuccess(pa_context_set_sink_mute_by_index(context_, sink, 0, &Reply::onSuccess, &unmuted), unmuted);
}

void PulseContext::pause(std::chrono::milliseconds duration) {
    loop_.waitUntil([] { return false; }, duration);
}

} // namespace platform
