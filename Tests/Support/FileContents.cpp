/*
 * Helpers that read and write whole files as raw bytes and report their permission bits.
 */
#include "Tests/Support/FileContents.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace testsupport {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

int fileMode(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return -1;
    // The mask drops the file type but keeps setuid, setgid and sticky beside the nine rwx bits.
    return int(info.st_mode & 07777);
}

} // namespace testsupport
