#include "Platform/Linux/DBusConnection.h"
#include "Tests/Support/PrivateSessionBus.h"
#include "Tests/Support/TemporaryFolder.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include <unistd.h>

// libdbus has a DBusConnection of its own in the global namespace.
using Bus = platform::DBusConnection;
using platform::DBusReply;
using platform::DBusSignal;
using platform::DBusValue;
using namespace std::chrono_literals;

namespace {

constexpr const char* kBus = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";

class DBusConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!bus_.ready()) GTEST_SKIP() << bus_.whyNot();
        std::string error;
        connection_ = Bus::open(bus_.address(), &error);
        ASSERT_TRUE(connection_) << error;
    }

    testsupport::TemporaryFolder folder_;
    testsupport::PrivateSessionBus bus_{folder_.path()};
    std::shared_ptr<Bus> connection_;
};

// Collects signals delivered on the dispatch thread.
struct Inbox {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<DBusSignal> signals;

    std::function<void(const DBusSignal&)> handler() {
        return [this](const DBusSignal& signal) {
            std::lock_guard guard(lock);
            signals.push_back(signal);
            arrived.notify_all();
        };
    }
    bool waitFor(std::size_t count) {
        std::unique_lock guard(lock);
        return arrived.wait_for(guard, 10s, [&] { return signals.size() >= count; });
    }
};

TEST_F(DBusConnectionTest, CallsTheBusAndReadsRepliesAndErrors) {
    EXPECT_TRUE(connection_->connected());
    ASSERT_FALSE(connection_->uniqueName().empty());
    auto names = connection_->call(kBus, kBusPath, kBus, "ListNames");
    ASSERT_TRUE(names.ok) << names.error();
    bool listed = false;
    for (const auto& name : names[0].children()) listed |= name.asString() == connection_->uniqueName();
    EXPECT_TRUE(listed);
    EXPECT_TRUE(connection_->nameHasOwner(connection_->uniqueName()));
    EXPECT_FALSE(connection_->nameHasOwner("org.example.Nobody"));

    auto missing = connection_->call(kBus, kBusPath, kBus, "GetNameOwner", {DBusValue::string("org.example.Nobody")});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.errorName, "org.freedesktop.DBus.Error.NameHasNoOwner");
    EXPECT_EQ(connection_->property(kBus, kBusPath, kBus, "Features").type(), 'a');
}

TEST_F(DBusConnectionTest, SignalsCarryEveryKindOfArgumentToMatchingSubscriptionsOnly) {
    auto sender = Bus::open(bus_.address());
    ASSERT_TRUE(sender);
    Inbox wanted, other;
    const auto id = connection_->subscribe({"", "/org/example/Thing", "org.example.Thing", "Changed"}, wanted.handler());
    ASSERT_NE(id, 0u);
    ASSERT_NE(connection_->subscribe({"", "", "org.example.Thing", "Other"}, other.handler()), 0u);

    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    ASSERT_TRUE(sender->emit("/org/example/Thing", "org.example.Thing", "Changed",
                             {DBusValue::string("héllo"), DBusValue::uint32(4000000000u), DBusValue::int32(-7),
                              DBusValue::objectPath("/a/b"), DBusValue::fileDescriptor(pipeEnds[1]),
                              DBusValue::dictionary({{"scale", DBusValue::float64(2.0)},
                                                     {"flag", DBusValue::boolean(true)},
                                                     {"size", DBusValue::structure({DBusValue::int32(1920), DBusValue::int32(1080)})}}),
                              DBusValue::array("s", {})}));
    ::close(pipeEnds[1]);
    ASSERT_TRUE(wanted.waitFor(1));
    const auto signal = wanted.signals.front();
    EXPECT_EQ(signal.sender, sender->uniqueName());
    EXPECT_EQ(signal.member, "Changed");
    ASSERT_EQ(signal.arguments.size(), 7u);
    EXPECT_EQ(signal.arguments[0].asString(), "héllo");
    EXPECT_EQ(signal.arguments[1].asUint32(), 4000000000u);
    EXPECT_EQ(signal.arguments[2].asInteger(), -7);
    EXPECT_EQ(signal.arguments[3].type(), 'o');
    EXPECT_EQ(signal.arguments[3].asString(), "/a/b");
    // The received descriptor is the same pipe: writing to it reaches the read end.
    ASSERT_GE(signal.arguments[4].asFileDescriptor(), 0);
    EXPECT_EQ(::write(signal.arguments[4].asFileDescriptor(), "x", 1), 1);
    char byte = 0;
    EXPECT_EQ(::read(pipeEnds[0], &byte, 1), 1);
    ::close(pipeEnds[0]);
    const auto& dictionary = signal.arguments[5];
    EXPECT_EQ(dictionary.signatureText(), "a{sv}");
    ASSERT_TRUE(dictionary.find("scale"));
    EXPECT_DOUBLE_EQ(dictionary.find("scale")->asDouble(), 2.0);
    EXPECT_TRUE(dictionary.find("flag")->asBoolean());
    EXPECT_EQ((*dictionary.find("size"))[1].asInteger(), 1080);
    EXPECT_EQ(dictionary.find("absent"), nullptr);
    EXPECT_EQ(signal.arguments[6].signatureText(), "as");
    EXPECT_EQ(signal.arguments[6].size(), 0u);

    // After unsubscribing nothing more arrives; the other subscription still works.
    connection_->unsubscribe(id);
    ASSERT_TRUE(sender->emit("/org/example/Thing", "org.example.Thing", "Changed"));
    ASSERT_TRUE(sender->emit("/org/example/Thing", "org.example.Thing", "Other"));
    ASSERT_TRUE(other.waitFor(1));
    // Signals from one sender arrive in order, so "Changed" would have come before "Other".
    EXPECT_EQ(wanted.signals.size(), 1u);
    EXPECT_EQ(other.signals.size(), 1u);
}

TEST_F(DBusConnectionTest, APeerThatNeverAnswersFailsTheCallAtItsDeadline) {
    // A raw connection that registers and then never reads its messages.
    DBusError error;
    dbus_error_init(&error);
    ::DBusConnection* silent = dbus_connection_open_private(bus_.address().c_str(), &error);
    ASSERT_TRUE(silent);
    ASSERT_TRUE(dbus_bus_register(silent, &error));
    const std::string silentName = dbus_bus_get_unique_name(silent);

    const auto started = std::chrono::steady_clock::now();
    auto reply = connection_->call(silentName, "/x", "org.example.Thing", "Hello", {}, 300ms);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.errorName, "org.freedesktop.DBus.Error.NoReply");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    std::promise<DBusReply> later;
    connection_->callAsync(silentName, "/x", "org.example.Thing", "Hello", {},
                           [&](DBusReply asyncReply) { later.set_value(std::move(asyncReply)); }, 300ms);
    auto future = later.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future.get().errorName, "org.freedesktop.DBus.Error.NoReply");
    dbus_connection_close(silent);
    dbus_connection_unref(silent);
}

TEST_F(DBusConnectionTest, MalformedArgumentsAreRefusedWithoutSendingAnything) {
    const struct {
        const char* what;
        std::string path;
        DBusValue argument;
    } cases[] = {
        {"text that is not UTF-8", kBusPath, DBusValue::string("\xff\xfe")},
        {"a bad object path", kBusPath, DBusValue::objectPath("no/slash")},
        {"an array element of another type", kBusPath, DBusValue::array("s", {DBusValue::uint32(1)})},
        {"a closed descriptor", kBusPath, DBusValue::fileDescriptor(-1)},
        {"a bad call path", "relative", DBusValue::string("fine")},
    };
    for (const auto& entry : cases) {
        auto reply = connection_->call(kBus, entry.path, kBus, "NameHasOwner", {entry.argument});
        EXPECT_FALSE(reply.ok) << entry.what;
        EXPECT_EQ(reply.errorName, "org.freedesktop.DBus.Error.InvalidArgs") << entry.what;
    }
    EXPECT_FALSE(connection_->emit("/x", "not an interface", "Changed"));
    EXPECT_TRUE(connection_->connected());
}

TEST_F(DBusConnectionTest, HandlersMayCallAsynchronouslyButNotBlock) {
    auto sender = Bus::open(bus_.address());
    ASSERT_TRUE(sender);
    std::promise<std::pair<DBusReply, DBusReply>> results;
    connection_->subscribe({"", "", "org.example.Thing", "Poke"}, [&](const DBusSignal&) {
        auto blocking = connection_->call(kBus, kBusPath, kBus, "GetId");
        connection_->callAsync(kBus, kBusPath, kBus, "GetId", {}, [&, blocking](DBusReply reply) {
            results.set_value(std::make_pair(blocking, std::move(reply)));
        });
    });
    ASSERT_TRUE(sender->emit("/x", "org.example.Thing", "Poke"));
    auto future = results.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    auto [blocking, asynchronous] = future.get();
    EXPECT_FALSE(blocking.ok);
    ASSERT_TRUE(asynchronous.ok) << asynchronous.error();
    EXPECT_FALSE(asynchronous[0].asString().empty());
}

} // namespace
