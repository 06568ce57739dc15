#include "LyntKit/Log/FileSink.h"

#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/Folders.h"
#include "Platform/Foundation/Utf8.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace lynt {
namespace {

int openForAppending(const std::filesystem::path& url) {
    return ::open(url.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

// The file's last maxBytes (all of it when shorter). Reads only that part, so an oversized file
// costs no more memory than what is kept.
std::optional<std::string> readLast(const std::filesystem::path& url, std::size_t maxBytes) {
    const int fd = ::open(url.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<std::string> result;
    if (::fstat(fd, &info) == 0 && info.st_size >= 0) {
        const auto size = static_cast<std::size_t>(info.st_size);
        const std::size_t want = std::min(size, maxBytes);
        std::string bytes(want, '\0');
        std::size_t done = 0;
        bool failed = false;
        while (done < want) {
            const ssize_t n = ::pread(fd, bytes.data() + done, want - done, off_t(size - want + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failed = true;
            if (n <= 0) break;
            done += std::size_t(n);
        }
        if (!failed) {
            bytes.resize(done);
            result = std::move(bytes);
        }
    }
    ::close(fd);
    return result;
}

// The file's last keepBytes cut to whole lines when it holds more; nothing when it is within bounds.
std::optional<std::string> trimmedContents(const std::filesystem::path& url, std::size_t keepBytes, bool& readFailed) {
    readFailed = false;
    // One byte more than kept tells whether the file is longer.
    const std::size_t probe = keepBytes == std::numeric_limits<std::size_t>::max() ? keepBytes : keepBytes + 1;
    const auto last = readLast(url, probe);
    if (!last) {
        readFailed = true;
        return std::nullopt;
    }
    if (last->size() <= keepBytes) return std::nullopt;
    return std::string(FileSink::wholeLines(std::string_view(*last).substr(last->size() - keepBytes)));
}

} // namespace

FileSink::FileSink(int handle, std::filesystem::path url, std::size_t keepBytes, std::size_t size)
    : handle_(handle), url_(std::move(url)), keepBytes_(keepBytes), size_(size) {}

FileSink::~FileSink() { ::close(handle_); }

std::unique_ptr<FileSink> FileSink::open(const std::filesystem::path& url, std::size_t keepBytes) {
    std::error_code ignored;
    if (url.has_parent_path()) platform::createFolders(url.parent_path(), ignored);

    bool readFailed = false;
    if (const auto kept = trimmedContents(url, keepBytes, readFailed)) {
        platform::atomicFile::write(url, platform::asBytes(*kept), ignored);
    }

    const int handle = openForAppending(url);
    if (handle < 0) return nullptr;
    const off_t end = ::lseek(handle, 0, SEEK_END);
    return std::unique_ptr<FileSink>(new FileSink(handle, url, keepBytes, end < 0 ? 0 : std::size_t(end)));
}

void FileSink::append(std::string_view line) {
    std::string bytes;
    bytes.reserve(line.size() + 1);
    bytes.append(line);
    bytes += '\n';

    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(handle_, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += std::size_t(n);
    }
    size_ += written;

    const std::size_t limit =
        keepBytes_ > std::numeric_limits<std::size_t>::max() / 3 ? std::numeric_limits<std::size_t>::max() : keepBytes_ * 3;
    if (size_ > limit) trim();
}

void FileSink::trim() {
    bool readFailed = false;
    const auto kept = trimmedContents(url_, keepBytes_, readFailed);
    if (readFailed) return;
    if (kept) {
        std::error_code error;
        platform::atomicFile::write(url_, platform::asBytes(*kept), error);
        if (error) return;
    }
    // The rename left the old handle on the replaced file.
    const int reopened = openForAppending(url_);
    if (reopened < 0) return; // the next append tries again
    const off_t end = ::lseek(reopened, 0, SEEK_END);
    ::close(handle_);
    handle_ = reopened;
    size_ = end < 0 ? 0 : std::size_t(end);
}

std::string FileSink::tail(std::size_t maxBytes) const {
    const std::size_t probe = maxBytes == std::numeric_limits<std::size_t>::max() ? maxBytes : maxBytes + 1;
    const auto last = readLast(url_, probe);
    if (!last) return {};
    if (last->size() <= maxBytes) return platform::utf8::decode(*last);
    return platform::utf8::decode(wholeLines(std::string_view(*last).substr(last->size() - maxBytes)));
}

std::string_view FileSink::wholeLines(std::string_view bytes) {
    const auto newline = bytes.find('\n');
    return newline == std::string_view::npos ? bytes : bytes.substr(newline + 1);
}

} // namespace lynt
