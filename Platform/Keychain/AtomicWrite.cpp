/*
 * Replaces a file by filling a temporary sibling and renaming it over the target, which stays
 * untouched until the content has been written and flushed. The path overload opens the parent
 * folder and passes its descriptor to the folder overload, which does the work with names relative
 * to it. A failure after the temporary was created removes it again.
 */
#include "Platform/Keychain/AtomicWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace platform::keychain {
namespace {

std::string temporaryName(const std::string& name) {
    static std::atomic<unsigned> counter{0};
    return "." + name + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

bool writeAll(int fd, BytesView bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 counts as failure, so the loop cannot spin without progress.
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

} // namespace

bool writeAtomically(int folder, const std::string& name, BytesView bytes, mode_t mode) {
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temporary = temporaryName(name);
        fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // O_EXCL refuses an existing name; only that case is worth another try, with the next
        // counter value.
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    // The mode given to open is narrowed by the umask; set it exactly.
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    // Closed even after a failed step, and its own error counts, since it can report a late write
    // failure.
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::renameat(folder, temporary.c_str(), folder, name.c_str()) == 0;
    if (!ok) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return false;
    }
    ::fsync(folder);
    return true;
}

bool writeAtomically(const std::filesystem::path& file, BytesView bytes, mode_t mode) {
    const auto parent = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    const int folder = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    const bool ok = writeAtomically(folder, file.filename().string(), bytes, mode);
    ::close(folder);
    return ok;
}

} // namespace platform::keychain
