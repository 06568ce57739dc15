#include "LyntKit/Channel/KeychainStore.h"
#include "Platform/Keychain/KeychainFactory.h"
#include "Platform/Keychain/SecretServiceKeychain.h"
#include "Tests/Support/KeychainContract.h"
#include "Tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace platform::keychain;
using platform::asBytes;
using platform::Bytes;

namespace {

// Set, to the test's temporary folder, in the process that runs inside the D-Bus session.
constexpr const char* kSessionVariable = "OVALIS_KEYRING_SESSION";

// Returns the first executable match in PATH order, as a full path, because spawn() does no PATH
// search of its own.
std::optional<std::string> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = folder + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// A file that cannot be opened reads as an empty string, so this can be used in failure messages
// without a check.
std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts a program in its own process group with its output in a file; -1 on failure.
pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
            const std::filesystem::path& output, int input = -1) {
    // The arrays hold pointers into the caller's strings, not copies, and posix_spawn finds their
    // ends by the null entries.
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Order matters: descriptor 1 must be the log before it is duplicated to 2, or errors would go
    // to the parent's output.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The duplicate on descriptor 0 does not inherit close-on-exec, so the child keeps its input
    // even when the pipe was made with O_CLOEXEC.
    if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered like the child's pid, which is what lets waitFor() signal
    // the group through -pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

// The exit status, or nothing when the process group had to be killed after the limit.
std::optional<int> waitFor(pid_t pid, std::chrono::seconds limit) {
    // The steady clock keeps the limit right when the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        // The negative pid reaches the whole group, so helpers the program started in it end too;
        // the blocking waitpid then reaps the child and leaves no zombie.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A death by signal is reported the way shells do it: SIGKILL, number 9, gives 137, which
    // cannot be taken for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Compares the whole name before the '=', so removing HOME leaves a variable such as HOMEPAGE in
// place. An empty list copies the environment unchanged.
std::vector<std::string> environmentWithout(const std::vector<std::string>& names) {
    std::vector<std::string> kept;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto name = text.substr(0, text.find('='));
        if (std::find(names.begin(), names.end(), name) == names.end()) kept.push_back(text);
    }
    return kept;
}

// Runs the session half of this file inside dbus-run-session, with a home, runtime and data
// folder of its own, and reports its verdict.
TEST(SecretServiceKeychain, RunsAgainstGnomeKeyringInsideADbusSession) {
    const auto runSession = findProgram("dbus-run-session");
    const auto daemon = findProgram("gnome-keyring-daemon");
    if (!runSession || !daemon) GTEST_SKIP() << "dbus-run-session and gnome-keyring-daemon are needed (Tools/install-deps)";

    testsupport::TemporaryFolder folder;
    std::filesystem::create_directories(folder / "home");
    std::filesystem::create_directories(folder / "runtime");
    // The XDG base directory rules want the runtime folder to be accessible to its owner alone,
    // mode 0700.
    std::filesystem::permissions(folder / "runtime", std::filesystem::perms::owner_all);

    // The old values are removed before new ones are added, since a name that occurs twice would
    // leave it open which value the child sees.
    auto environment = environmentWithout({"DBUS_SESSION_BUS_ADDRESS", "HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME",
                                           "XDG_CONFIG_HOME", "DISPLAY", "WAYLAND_DISPLAY", kSessionVariable});
    environment.push_back("HOME=" + (folder / "home").string());
    environment.push_back("XDG_RUNTIME_DIR=" + (folder / "runtime").string());
    environment.push_back("XDG_DATA_HOME=" + (folder / "home" / "data").string());
    environment.push_back("XDG_CONFIG_HOME=" + (folder / "home" / "config").string());
    // Its presence makes the child register SecretServiceSession; without it the filter below
    // would match no test.
    environment.push_back(std::string(kSessionVariable) + "=" + folder.path().string());
    environment.push_back("OVALIS_KEYRING_DAEMON=" + *daemon);

    // The link is resolved here because in a child /proc/self/exe would name the program running
    // there, not this test.
    const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    const auto log = folder / "session.log";
    const pid_t pid = spawn({*runSession, "--", self, "--gtest_filter=SecretServiceSession.*"}, environment, log);
    ASSERT_GT(pid, 0) << "cannot start dbus-run-session";
    const auto status = waitFor(pid, std::chrono::seconds(120));
    const std::string output = readAll(log);
    ASSERT_TRUE(status.has_value()) << "the session did not end within 120 s\n" << output;
    // A skipped test also ends with status 0, so the skip is looked for first and passed on with
    // its reason.
    if (*status == 0 && output.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << output;
    EXPECT_EQ(*status, 0) << output;
    // Status 0 alone would also fit a run in which the filter matched nothing; the summary line
    // proves that one test really ran.
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

// Asks the bus itself whether the name has an owner, which does not start a service by activation.
// An error or a timeout of 2 s counts as "not yet", so the caller can simply poll.
bool secretServiceOwned(GDBusConnection* bus) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (reply == nullptr) {
        g_clear_error(&error);
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

// Stops the daemon by its pid, whatever the test's outcome.
struct Daemon {
    pid_t pid = -1;
    ~Daemon() {
        // The check matters beyond a failed start: kill() with pid -1 would signal every process
        // the user may signal.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            if (!waitFor(pid, std::chrono::seconds(10))) ::kill(pid, SIGKILL);
        }
    }
};

void lockDefaultCollection() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_NE(service, nullptr);
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr);
    GList* objects = g_list_append(nullptr, collection);
    // The result is the number of objects locked, so 1 means that the one collection in the list
    // was locked.
    EXPECT_EQ(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1);
    g_clear_error(&error);
    // Frees only the list nodes; the collection's reference is given up separately below.
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
}

// The half that runs inside the D-Bus session: starts its own unlocked keyring daemon.
void backendAgainstTheDaemon() {
    const char* folder = std::getenv(kSessionVariable);
    const char* program = std::getenv("OVALIS_KEYRING_DAEMON");
    ASSERT_TRUE(folder != nullptr && program != nullptr);

    int input[2];
    // Close-on-exec keeps the write end out of the daemon. If it held a copy, closing ours would
    // not end its input.
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    // Declared before the start so that its destructor stops the daemon on each later return,
    // including failed asserts and skips.
    Daemon daemon;
    const auto daemonLog = std::filesystem::path(folder) / "daemon.log";
    daemon.pid = spawn({program, "--foreground", "--unlock", "--components=secrets"},
                       environmentWithout({}), daemonLog, input[0]);
    ::close(input[0]);
    // The daemon reads the password for --unlock from its input up to the end, so the write end is
    // closed right after. Two bytes fit in the pipe's buffer, so this does not wait for the
    // reader.
    ASSERT_EQ(::write(input[1], "pw", 2), 2);
    ::close(input[1]);
    if (daemon.pid <= 0) GTEST_SKIP() << "cannot start " << program;

    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) GTEST_SKIP() << "no session bus: " << (error != nullptr ? error->message : "");
    std::shared_ptr<SecretServiceKeychain> keychain;
    // 250 attempts with pauses of 40 ms make the 10 s named in the skip message. connect() is
    // tried only once the name is owned.
    for (int attempt = 0; attempt < 250 && !keychain; ++attempt) {
        if (secretServiceOwned(bus)) keychain = SecretServiceKeychain::connect();
        if (!keychain) std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    g_object_unref(bus);
    if (!keychain) GTEST_SKIP() << "gnome-keyring-daemon offered no Secret Service within 10 s:\n" << readAll(daemonLog);

    testsupport::checkAddCopyUpdateRemove(*keychain);
    testsupport::checkSynchronizableMatching(*keychain);
    testsupport::checkAccountsKeptExactly(*keychain);
    // D-Bus cannot carry these names; they are refused, never sent.
    for (const std::string& account : {std::string("nul\0byte", 8), std::string("\xFF\xFE")}) {
        // The first name is built with an explicit length of 8, as its zero byte would otherwise
        // cut it to "nul"; the second is not valid UTF-8.
        EXPECT_EQ(keychain->add({"svc", account, asBytes("x")}), errSecParam);
        EXPECT_EQ(keychain->copyData({"svc", account}).status, errSecParam);
    }

    // With a Secret Service answering, it is the keychain of the run.
    EXPECT_NE(dynamic_cast<SecretServiceKeychain*>(systemKeychain().get()), nullptr);
    const lynt::KeychainStore store("app.ovalis.OvalisHost.test", false);
    ASSERT_TRUE(store.set(asBytes("first"), "item"));
    ASSERT_TRUE(store.set(asBytes("second"), "item"));
    // The second set replaced the first value rather than adding an entry, which the single
    // account below confirms.
    EXPECT_EQ(store.get("item"), Bytes({'s', 'e', 'c', 'o', 'n', 'd'}));
    EXPECT_EQ(store.accounts(), std::vector<std::string>{"item"});

    // A locked collection answers at once, without asking anyone to unlock it.
    lockDefaultCollection();
    // Locked has to be told apart from absent: the read carries the status instead of reporting no
    // item.
    EXPECT_EQ(store.read("item"), lynt::KeychainStore::Read(lynt::KeychainStore::Unreadable{errSecInteractionNotAllowed}));
    // Both an update of an existing item and the creation of a new one must fail, and the account
    // list must still be readable and unchanged.
    EXPECT_FALSE(store.set(asBytes("third"), "item"));
    EXPECT_FALSE(store.set(asBytes("new"), "other"));
    EXPECT_EQ(store.accounts(), std::vector<std::string>{"item"});
}

// Registered only in the process the outer test starts, so no other run ever lists it.
class SessionTest : public testing::Test {
public:
    void TestBody() override { backendAgainstTheDaemon(); }
};

// Evaluated during static initialization, before the tests run, as gtest requires for
// registration. In an ordinary run the variable is missing, the && stops there and RegisterTest is
// not called.
const bool registered = std::getenv(kSessionVariable) != nullptr &&
                        testing::RegisterTest("SecretServiceSession", "BackendAgainstTheDaemon", nullptr, nullptr, __FILE__,
                                              __LINE__, []() -> testing::Test* { return new SessionTest; }) != nullptr;

// Without any session bus there is no Secret Service, and the file store is chosen.
TEST(SecretServiceKeychain, NoSessionBusMeansTheFileStore) {
    testsupport::TemporaryFolder folder;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (folder / "no-bus").string()).c_str(), 1);
    ::setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
    EXPECT_EQ(SecretServiceKeychain::connect(), nullptr);
    const lynt::KeychainStore store("svc", false);
    ASSERT_TRUE(store.set(asBytes("k"), "a"));
    // The folder appears below the XDG_DATA_HOME set above, which shows that the item went to
    // files.
    EXPECT_TRUE(std::filesystem::is_directory(folder / "OvalisHost" / "Keychain"));
}

} // namespace
