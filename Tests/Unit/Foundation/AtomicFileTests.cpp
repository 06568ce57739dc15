/*
 * Checks that a file is replaced as a whole with owner-only access, and that missing folders are
 * created just as privately. Each test works in its own temporary folder and compares contents,
 * permission bits and the number of entries left there.
 */
#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/Folders.h"

#include "Tests/Support/FileContents.h"
#include "Tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using platform::asBytes;

namespace {

// Counts direct children only; the iterator does not descend and skips the dot entries.
std::size_t entriesIn(const fs::path& folder) {
    return std::size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

} // namespace

TEST(AtomicFile, ReplacesTheFileWithAPrivateOne) {
    testsupport::TemporaryFolder folder;
    const fs::path file = folder / "report.txt";
    // Longer than the new text, so leftovers of the old contents would show up.
    testsupport::writeFile(file, "old contents that are longer");
    fs::permissions(file, fs::perms(0644));

    platform::atomicFile::write(file, asBytes("new"));

    EXPECT_EQ(testsupport::readFile(file), "new");
    EXPECT_EQ(testsupport::fileMode(file), 0600);
    EXPECT_EQ(entriesIn(folder.path()), 1u); // no temporary file left behind

    platform::atomicFile::write(file, asBytes(""));
    EXPECT_EQ(testsupport::readFile(file), "");
}

TEST(AtomicFile, ReportsFailureAndLeavesNothingBehind) {
    testsupport::TemporaryFolder folder;
    std::error_code error;
    // The parent folder is not created on demand. One overload reports through error, the other
    // throws.
    platform::atomicFile::write(folder / "missing" / "file", asBytes("x"), error);
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_THROW(platform::atomicFile::write(folder / "missing" / "file", asBytes("x")), fs::filesystem_error);

    // The target is a folder: the rename fails and the temporary file goes away.
    fs::create_directory(folder / "taken");
    platform::atomicFile::write(folder / "taken", asBytes("x"), error);
    EXPECT_TRUE(error);
    // Only "taken" remains, which also proves that "missing" was never created.
    EXPECT_EQ(entriesIn(folder.path()), 1u);
}

TEST(Folders, CreatesMissingFoldersPrivately) {
    testsupport::TemporaryFolder folder;
    fs::create_directory(folder / "kept");
    fs::permissions(folder / "kept", fs::perms(0755));

    // Folders that already exist keep their mode, 0755 here; new ones get 0700, even with a
    // trailing slash in the path.
    platform::createFolders(folder / "kept" / "a" / "b/");

    EXPECT_EQ(testsupport::fileMode(folder / "kept"), 0755);
    EXPECT_EQ(testsupport::fileMode(folder / "kept" / "a"), 0700);
    EXPECT_EQ(testsupport::fileMode(folder / "kept" / "a" / "b"), 0700);
    EXPECT_NO_THROW(platform::createFolders(folder / "kept" / "a"));

    testsupport::writeFile(folder / "file", "x");
    std::error_code error;
    platform::createFolders(folder / "file" / "below", error);
    EXPECT_EQ(error, std::errc::not_a_directory);
}
