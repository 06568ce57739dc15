#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace lynt {

// The open log file behind LyntLog, size-bounded: trimmed to its last keepBytes (whole lines) when
// opened and whenever it grows past three times that. Not thread-safe: LyntLog holds its lock
// around every call.
class FileSink {
public:
    // Creates the folder (0700) and the file (0600) when missing and trims an oversized file. Gives
    // no sink when the file cannot be opened for writing.
    static std::unique_ptr<FileSink> open(const std::filesystem::path& url, std::size_t keepBytes);

    ~FileSink();
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    // Writes the line and a line break in one write; failures are ignored.
    void append(std::string_view line);

    // The last part of the file (at most maxBytes, cut to whole lines) as UTF-8 text with ill-formed
    // sequences replaced; empty when the file cannot be read.
    std::string tail(std::size_t maxBytes) const;

    // Drops everything up to and including the first line break; bytes without one stay as they are.
    static std::string_view wholeLines(std::string_view bytes);

    const std::filesystem::path& url() const { return url_; }
    std::size_t size() const { return size_; }

private:
    FileSink(int handle, std::filesystem::path url, std::size_t keepBytes, std::size_t size);
    void trim();

    int handle_;
    std::filesystem::path url_;
    std::size_t keepBytes_;
    std::size_t size_;
};

} // namespace lynt
