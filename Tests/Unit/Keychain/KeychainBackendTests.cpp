/*
 * Runs one set of contract checks over the memory and file keychains, then tests what is special
 * to each. The file tests work on real files in a temporary folder: they add items through the
 * keychain, then damage, hand over or inspect the files behind its back, finding each one with
 * FileKeychain::fileName(). The memory tests set faults and check how far they reach.
 */
#include "Platform/Keychain/FileKeychain.h"
#include "Platform/Keychain/MemoryKeychain.h"
#include "Tests/Support/KeychainContract.h"
#include "Tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

using namespace platform::keychain;
using platform::asBytes;
using platform::Bytes;

namespace {

using testsupport::bytesOf;

NewItem newItem(const std::string& account, std::string_view data) { return testsupport::keychainItem(account, data); }
Query one(const std::string& account) { return testsupport::itemQuery(account); }
Query all() { return testsupport::serviceQuery(); }

// The factory gets a path in both cases; the memory keychain ignores it. The name becomes part of
// the test name.
struct Backend {
    std::string name;
    std::function<std::shared_ptr<Keychain>(const std::filesystem::path&)> make;
};

// Each check runs once per back end on a new keychain. folder is declared first, so it exists
// before the keychain is made and outlives it.
class KeychainContract : public testing::TestWithParam<Backend> {
protected:
    testsupport::TemporaryFolder folder;
    std::shared_ptr<Keychain> keychain = GetParam().make(folder / "Keychain");
};

TEST_P(KeychainContract, AddCopyUpdateRemove) { testsupport::checkAddCopyUpdateRemove(*keychain); }
TEST_P(KeychainContract, SynchronizableMatching) { testsupport::checkSynchronizableMatching(*keychain); }
TEST_P(KeychainContract, AccountsKeptExactly) { testsupport::checkAccountsKeptExactly(*keychain); }

// Names that are not UTF-8 or hold NUL only the local backends can keep.
TEST_P(KeychainContract, AccountsOfAnyBytes) {
    // The length 8 is needed, as a string built from the bare literal would end at the NUL. The
    // account also serves as its data, so two accounts confused with each other would show.
    for (const std::string& account : {std::string("nul\0byte", 8), std::string("\xFF\xFE")}) {
        ASSERT_EQ(keychain->add(newItem(account, account)), errSecSuccess);
        EXPECT_EQ(keychain->copyData(one(account)).data, bytesOf(account));
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, KeychainContract,
                         testing::Values(Backend{"Memory", [](const std::filesystem::path&) { return std::make_shared<MemoryKeychain>(); }},
                                         Backend{"File", [](const std::filesystem::path& at) { return std::make_shared<FileKeychain>(at); }}),
                         [](const auto& info) { return info.param.name; });

// Uses lstat, so a link is reported as itself and not as its target. The mask removes the file
// type and keeps the permission bits, including the set-id and sticky ones.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(FileKeychain, KeepsOnlyPrivateHashedFilesInItsFolder) {
    testsupport::TemporaryFolder folder;
    // None of these folders exists yet. The keychain has to create the parents too, and the one
    // above the root is checked for private permissions as well.
    const auto root = folder / "data" / "OvalisHost" / "Keychain";
    FileKeychain keychain(root);
    // Used directly as a file name, this account would climb out of the root.
    ASSERT_EQ(keychain.add(newItem("../../escape", "k")), errSecSuccess);
    ASSERT_EQ(keychain.add(newItem("device", "k")), errSecSuccess);
    EXPECT_EQ(modeOf(root), 0700u);
    EXPECT_EQ(modeOf(folder / "data" / "OvalisHost"), 0700u);
    std::vector<std::string> names;
    // Walks from the top of the temporary folder and not from the root, so a file that escaped
    // upward within it would be found.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path())) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(entry.path().parent_path(), root);
            EXPECT_EQ(modeOf(entry.path()), 0600u);
            names.push_back(entry.path().filename().string());
        }
    }
    // Directory order is unspecified, so both lists are sorted before they are compared.
    std::sort(names.begin(), names.end());
    auto expected = std::vector{FileKeychain::fileName("svc", "../../escape", false), FileKeychain::fileName("svc", "device", false)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    // The name has a fixed length, 64 characters plus a suffix of 5, however long the account is.
    EXPECT_EQ(names.front().size(), 64u + 5u);
}

TEST(FileKeychain, ADamagedFileIsUnreadableSkippedInListsDeletableAndWrittenOverByAnUpdate) {
    testsupport::TemporaryFolder folder;
    FileKeychain keychain(folder.path());
    ASSERT_EQ(keychain.add(newItem("good", "g")), errSecSuccess);
    ASSERT_EQ(keychain.add(newItem("bad", "b")), errSecSuccess);
    ASSERT_EQ(keychain.add(newItem("worse", "w")), errSecSuccess);
    for (const char* account : {"bad", "worse"}) {
        // The temporary stream closes at the end of the statement, so the damage is on disk before
        // the keychain reads.
        std::ofstream(folder / FileKeychain::fileName("svc", account, false), std::ios::trunc) << "OVKC\x01 truncated";
    }

    // Reported as a decoding failure and not as a missing item, so a caller can tell damage from
    // absence. The list leaves such items out instead of failing as a whole.
    EXPECT_EQ(keychain.copyData(one("bad")).status, errSecDecode);
    EXPECT_EQ(keychain.copyAttributes(all()).items, (std::vector<ItemAttributes>{{"good"}}));
    // Removal must not depend on reading the contents, or a damaged item could not be got rid of.
    EXPECT_EQ(keychain.remove(one("bad")), errSecSuccess);
    EXPECT_FALSE(std::filesystem::exists(folder / FileKeychain::fileName("svc", "bad", false)));

    // Saving over a damaged item works, or its account could never be saved again.
    EXPECT_EQ(keychain.update(one("worse"), asBytes("new")), errSecSuccess);
    EXPECT_EQ(keychain.copyData(one("worse")).data, bytesOf("new"));
    EXPECT_EQ(keychain.copyAttributes(all()).items, (std::vector<ItemAttributes>{{"good"}, {"worse"}}));
}

// The synced flag is part of the file name, so one account can have two files. A query for either
// must pass over the damaged one and find the other.
TEST(FileKeychain, ADamagedSyncedTwinDoesNotHideTheUnsyncedItem) {
    testsupport::TemporaryFolder folder;
    FileKeychain keychain(folder.path());
    ASSERT_EQ(keychain.add(newItem("twin", "local")), errSecSuccess);
    ASSERT_EQ(keychain.add(testsupport::keychainItem("twin", "synced", true, Accessibility::afterFirstUnlock)), errSecSuccess);
    std::ofstream(folder / FileKeychain::fileName("svc", "twin", true), std::ios::trunc) << "OVKC\x01 truncated";

    const Query either = testsupport::itemQuery("twin", SyncMatch::any);
    EXPECT_EQ(keychain.copyData(either).data, bytesOf("local"));
    // The update also has to reach the readable item, which the next query confirms.
    EXPECT_EQ(keychain.update(either, asBytes("new")), errSecSuccess);
    EXPECT_EQ(keychain.copyData(one("twin")).data, bytesOf("new"));
}

TEST(FileKeychain, AFileOfAnotherUserIsNoItem) {
    testsupport::TemporaryFolder folder;
    FileKeychain keychain(folder.path());
    ASSERT_EQ(keychain.add(newItem("mine", "m")), errSecSuccess);
    ASSERT_EQ(keychain.add(newItem("planted", "p")), errSecSuccess);
    // Any user id but our own will do. Changing the owner normally needs root, so the test is
    // skipped where that is refused.
    if (::chown((folder / FileKeychain::fileName("svc", "planted", false)).c_str(), ::geteuid() + 1, ::getegid()) != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    // A file owned by someone else is treated like a damaged one: reading fails to decode, and
    // lists leave it out.
    EXPECT_EQ(keychain.copyData(one("planted")).status, errSecDecode);
    EXPECT_EQ(keychain.copyAttributes(all()).items, (std::vector<ItemAttributes>{{"mine"}}));
}

TEST(FileKeychain, TightensAFolderOthersCouldRead) {
    testsupport::TemporaryFolder folder;
    const auto root = folder / "Keychain";
    std::filesystem::create_directory(root);
    // Open to everyone before the keychain sees it; an existing folder must be narrowed to 0700,
    // not just a newly made one.
    std::filesystem::permissions(root, std::filesystem::perms::all);
    FileKeychain keychain(root);
    ASSERT_EQ(keychain.add(newItem("a", "k")), errSecSuccess);
    EXPECT_EQ(modeOf(root), 0700u);
}

TEST(FileKeychain, RefusesAFolderThatIsALink) {
    testsupport::TemporaryFolder folder;
    std::filesystem::create_directory(folder / "elsewhere");
    std::filesystem::create_directory_symlink(folder / "elsewhere", folder / "Keychain");
    // Building the keychain on a link does not fail; the refusal shows when an item is added. The
    // empty target proves that nothing was written through the link first.
    FileKeychain keychain(folder / "Keychain");
    EXPECT_EQ(keychain.add(newItem("a", "k")), errSecNotAvailable);
    EXPECT_TRUE(std::filesystem::is_empty(folder / "elsewhere"));
}

TEST(MemoryKeychain, FaultsHitOnlyTheirAccount) {
    MemoryKeychain keychain;
    ASSERT_EQ(keychain.add(newItem("locked", "l")), errSecSuccess);
    ASSERT_EQ(keychain.add(newItem("open", "o")), errSecSuccess);
    // The fault covers reading, updating and removing this account, while the other one keeps
    // working.
    keychain.setFault("locked", errSecInteractionNotAllowed);
    EXPECT_EQ(keychain.copyData(one("locked")).status, errSecInteractionNotAllowed);
    EXPECT_EQ(keychain.update(one("locked"), asBytes("x")), errSecInteractionNotAllowed);
    EXPECT_EQ(keychain.remove(one("locked")), errSecInteractionNotAllowed);
    EXPECT_EQ(keychain.copyData(one("open")).data, bytesOf("o"));
    // Affects the list, which belongs to no single account.
    keychain.setServiceFault(errSecNotAvailable);
    EXPECT_EQ(keychain.copyAttributes(all()).status, errSecNotAvailable);
    // Setting success clears the account's fault. The service fault is still on, so single reads
    // do not depend on it, and the old data shows that the failed update and removal changed
    // nothing.
    keychain.setFault("locked", errSecSuccess);
    EXPECT_EQ(keychain.copyData(one("locked")).data, bytesOf("l"));
}

} // namespace
