#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/Folders.h"

#include "Tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using platform::asBytes;

namespace {

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::size_t entriesIn(const fs::path& folder) {
    return std::size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

} // namespace

TEST(AtomicFile, ReplacesTheFileWithAPrivateOne) {
    testsupport::TemporaryFolder folder;
    const fs::path file = folder / "report.txt";
    {
        std::ofstream(file) << "old contents that are longer";
    }
    fs::permissions(file, fs::perms(0644));

    platform::atomicFile::write(file, asBytes("new"));

    EXPECT_EQ(contents(file), "new");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(entriesIn(folder.path()), 1u); // no temporary file left behind

    platform::atomicFile::write(file, asBytes(""));
    EXPECT_EQ(contents(file), "");
}

TEST(AtomicFile, ReportsFailureAndLeavesNothingBehind) {
    testsupport::TemporaryFolder folder;
    std::error_code error;
    platform::atomicFile::write(folder / "missing" / "file", asBytes("x"), error);
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_THROW(platform::atomicFile::write(folder / "missing" / "file", asBytes("x")), fs::filesystem_error);

    // The target is a folder: the rename fails and the temporary file goes away.
    fs::create_directory(folder / "taken");
    platform::atomicFile::write(folder / "taken", asBytes("x"), error);
    EXPECT_TRUE(error);
    EXPECT_EQ(entriesIn(folder.path()), 1u);
}

TEST(Folders, CreatesMissingFoldersPrivately) {
    testsupport::TemporaryFolder folder;
    fs::create_directory(folder / "kept");
    fs::permissions(folder / "kept", fs::perms(0755));

    platform::createFolders(folder / "kept" / "a" / "b/");

    EXPECT_EQ(modeOf(folder / "kept"), 0755u);
    EXPECT_EQ(modeOf(folder / "kept" / "a"), 0700u);
    EXPECT_EQ(modeOf(folder / "kept" / "a" / "b"), 0700u);
    EXPECT_NO_THROW(platform::createFolders(folder / "kept" / "a"));

    std::ofstream(folder / "file") << "x";
    std::error_code error;
    platform::createFolders(folder / "file" / "below", error);
    EXPECT_EQ(error, std::errc::not_a_directory);
}
