/*
 * Replaces a file by writing a hidden sibling, flushing it and renaming it over the target. The
 * order matters: the rename runs only after the data and the close have succeeded, and the folder
 * is flushed last so that the new name survives a crash. The throwing overload turns the error
 * code into an exception.
 */
#include "Platform/Foundation/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace platform::atomicFile {
namespace {

// Reads errno, so call it directly after the failing call, before close or unlink can overwrite
// it.
std::error_code lastError() { return {errno, std::generic_category()}; }

// Loops because write may accept only part of the buffer; a call interrupted by a signal before
// writing anything is repeated.
bool writeAll(int fd, BytesView bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

// Makes the rename itself durable. Some file systems cannot sync a folder; that is not a failure.
void syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

void write(const std::filesystem::path& path, BytesView contents, std::error_code& error) noexcept {
    error.clear();
    try {
        const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
        // mkostemp creates the file 0600 with a name no other writer can have chosen.
        std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
        const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0) {
            error = lastError();
            return;
        }
        bool ok = writeAll(fd, contents) && ::fsync(fd) == 0;
        if (!ok) error = lastError();
        // A close error counts only if nothing failed earlier, so the first error is the one
        // reported.
        if (::close(fd) != 0 && ok) {
            error = lastError();
            ok = false;
        }
        if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
            error = lastError();
            ok = false;
        }
        if (!ok) {
            ::unlink(temporary.c_str());
            return;
        }
        syncFolder(folder);
    } catch (const std::bad_alloc&) {
        error = std::make_error_code(std::errc::not_enough_memory);
    }
}

void write(const std::filesystem::path& path, BytesView contents) {
    std::error_code error;
    write(path, contents, error);
    if (error) throw std::filesystem::filesystem_error("atomic file write", path, error);
}

} // namespace platform::atomicFile
