/*
 * Keeps each keychain item in its own file, named by a hash of service, account and sync flag and
 * holding a small binary record of the attributes and data. The operations lock mutex_, open the
 * folder anew through Folder and give up with errSecNotAvailable when that fails. Reading goes
 * through collect, which finds files by computed name or by listing the folder, and readItem,
 * which checks and decodes them. Changes replace or unlink whole files. Found and SecretBuffer
 * wipe the item data they hold when they go out of scope.
 */
#include "Platform/Keychain/FileKeychain.h"

#include "Platform/Crypto/Digest.h"
#include "Platform/Crypto/SecureMemory.h"
#include "Platform/Foundation/AppIdentity.h"
#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/Folders.h"
#include "Platform/Foundation/XdgDirectories.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <tuple>

namespace platform::keychain {
namespace {

constexpr std::string_view kMagic = "OVKC\x01";
constexpr std::string_view kSuffix = ".item";
constexpr std::uint8_t kSynchronizable = 1;
constexpr std::uint8_t kThisDeviceOnly = 2;
// Checked before a buffer is sized from the file, so an oversized file costs no memory.
constexpr off_t kMaxFileBytes = 1 << 20;

// Wipes a buffer that held item data when it goes.
struct SecretBuffer {
    Bytes bytes;
    ~SecretBuffer() { secureWipe(bytes); }
};

void putLength(Bytes& out, std::size_t n) {
    // Four bytes, highest first: 300 becomes 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(n >> shift));
}

void putField(Bytes& out, BytesView field) {
    putLength(out, field.size());
    out.insert(out.end(), field.begin(), field.end());
}

// Reads what putField wrote and moves in past it. False when fewer than four length bytes remain
// or the length exceeds what is left. field points into the input, so it is valid only as long as
// that buffer.
bool takeField(BytesView& in, BytesView& field) {
    if (in.size() < 4) return false;
    const std::size_t n = (std::size_t(in[0]) << 24) | (std::size_t(in[1]) << 16) | (std::size_t(in[2]) << 8) | in[3];
    in = in.subspan(4);
    if (n > in.size()) return false;
    field = in.first(n);
    in = in.subspan(n);
    return true;
}

std::string toString(BytesView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// The layout is magic, one flag byte, then service, account and data, each behind its length;
// decodeItem must read them in the same order. An item with three empty fields takes 5 + 1 + 3 * 4
// = 18 bytes.
void encodeItem(const NewItem& item, Bytes& out) {
    out.assign(kMagic.begin(), kMagic.end());
    std::uint8_t flags = item.synchronizable ? kSynchronizable : 0;
    // Any other accessibility leaves the bit clear and reads back as afterFirstUnlock.
    if (item.accessible == Accessibility::afterFirstUnlockThisDeviceOnly) flags |= kThisDeviceOnly;
    out.push_back(flags);
    putField(out, asBytes(item.service));
    putField(out, asBytes(item.account));
    putField(out, item.data);
}

std::optional<Item> decodeItem(BytesView in) {
    if (in.size() < kMagic.size() + 1 || !std::equal(kMagic.begin(), kMagic.end(), in.begin())) return std::nullopt;
    in = in.subspan(kMagic.size());
    const std::uint8_t flags = in[0];
    in = in.subspan(1);
    BytesView service, account, data;
    // Bytes left over after the third field also make the record invalid.
    if (!takeField(in, service) || !takeField(in, account) || !takeField(in, data) || !in.empty()) return std::nullopt;
    Item item;
    item.service = toString(service);
    item.account = toString(account);
    item.data.assign(data.begin(), data.end());
    item.synchronizable = (flags & kSynchronizable) != 0;
    item.accessible = (flags & kThisDeviceOnly) != 0 ? Accessibility::afterFirstUnlockThisDeviceOnly
                                                     : Accessibility::afterFirstUnlock;
    return item;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The item folder, opened without following links and checked to be the user's own.
struct Folder {
    // Stays -1 on any failure, which callers test before use.
    int fd = -1;
    explicit Folder(const std::filesystem::path& path) {
        std::error_code error;
        createFolders(path, error);
        if (error) return;
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return;
        struct stat info {};
        // Mode 0755 has bits in common with 077, so such a folder is narrowed to 0700; if that
        // fails, or another user owns it, it is not used.
        if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() ||
            ((info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)) {
            ::close(fd);
            fd = -1;
        }
    }
    ~Folder() {
        if (fd >= 0) ::close(fd);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
};

// Items read for one call, by file name, wiped when the call is done.
struct Found {
    Status status = errSecItemNotFound;
    std::vector<std::pair<std::string, Item>> items;
    ~Found() {
        for (auto& entry : items) secureWipe(entry.second.data);
    }
};

// errSecItemNotFound for no file, errSecDecode for a file that is not an item. A file of
// another user is never an item: it may have been put there while the folder was open to others.
Status readItem(int folder, const std::string& name, std::optional<Item>& item) {
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // A symbolic link fails to open under O_NOFOLLOW and so gives errSecIO, not
    // errSecItemNotFound.
    if (fd < 0) return errno == ENOENT ? errSecItemNotFound : errSecIO;
    struct stat info {};
    SecretBuffer buffer;
    Status status = errSecSuccess;
    // Checked on the open descriptor, so the answer concerns the very file that is read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        info.st_size > kMaxFileBytes) {
        status = errSecDecode;
    } else {
        buffer.bytes.resize(std::size_t(info.st_size));
        std::size_t done = 0;
        while (done < buffer.bytes.size()) {
            const ssize_t n = ::read(fd, buffer.bytes.data() + done, buffer.bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += std::size_t(n);
        }
        if (done != buffer.bytes.size()) status = errSecIO;
    }
    ::close(fd);
    if (status != errSecSuccess) return status;
    item = decodeItem(buffer.bytes);
    return item ? errSecSuccess : errSecDecode;
}

} // namespace

FileKeychain::FileKeychain(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path FileKeychain::defaultFolder() { return xdg::dataHome() / kAppFolderName / "Keychain"; }

// The same three inputs give the same name, so an item is found without listing the folder. The
// length prefixes keep apart pairs that would join to the same text: "ab" with "c" and "a" with
// "bc" give different hash inputs. The 32 digest bytes become 64 hex digits, 69 characters with
// the suffix.
std::string FileKeychain::fileName(const std::string& service, const std::string& account, bool synchronizable) {
    Bytes input;
    putField(input, asBytes(service));
    putField(input, asBytes(account));
    input.push_back(synchronizable ? 1 : 0);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name;
    for (const std::uint8_t byte : sha256(input)) {
        name += kHex[byte >> 4];
        name += kHex[byte & 15];
    }
    return name + std::string(kSuffix);
}

namespace {

// A named item whose file does not read: its file name and whether it is the synced twin.
struct Unreadable {
    std::string name;
    bool synchronizable = false;
};

// The items a query names, by file name; files that fail to read are left out unless the
// query names one account, whose failure is then the answer (and the file, in `unreadable`).
void collect(int folder, const Query& query, std::vector<std::pair<std::string, Item>>& out, Status& status,
             std::optional<Unreadable>* unreadable = nullptr) {
    status = errSecItemNotFound;
    if (query.account) {
        // The unsynced twin goes first, so it leads in out and is what copyData answers with when
        // both exist.
        for (const bool synchronizable : {false, true}) {
            if (synchronizable && query.sync != SyncMatch::any) break;
            const auto name = FileKeychain::fileName(query.service, *query.account, synchronizable);
            std::optional<Item> item;
            const Status read = readItem(folder, name, item);
            if (read == errSecItemNotFound) continue;
            if (read != errSecSuccess) {
                // The unsynced item already found still answers; a damaged one alone is the answer.
                if (out.empty()) {
                    status = read;
                    if (unreadable) *unreadable = Unreadable{name, synchronizable};
                    return;
                }
                break;
            }
            // The name only says where to look; the decoded contents must satisfy the query as
            // well.
            if (!matches(query, item->service, item->account, item->synchronizable)) continue;
            out.emplace_back(name, std::move(*item));
        }
    } else {
        // closedir closes the descriptor it was given, so a duplicate is listed and the caller's
        // folder stays open.
        const int copy = ::dup(folder);
        DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
        if (dir == nullptr) {
            if (copy >= 0) ::close(copy);
            status = errSecIO;
            return;
        }
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.empty() || name[0] == '.' || !endsWith(name, kSuffix)) continue;
            std::optional<Item> item;
            if (readItem(folder, name, item) != errSecSuccess) continue;
            if (matches(query, item->service, item->account, item->synchronizable)) out.emplace_back(name, std::move(*item));
        }
        ::closedir(dir);
        // readdir promises no order. Sorting by account, with false before true for the sync flag,
        // makes the result repeatable and puts the unsynced twin ahead.
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
            return std::tie(a.second.account, a.second.synchronizable) < std::tie(b.second.account, b.second.synchronizable);
        });
    }
    if (!out.empty()) status = errSecSuccess;
}

} // namespace

// Replaces the data of every item collect returns and keeps its other attributes. Files are
// written one by one, so when a write fails the items before it already hold the new data. A named
// item that does not read is rebuilt from the query under its old file name.
Status FileKeychain::update(const Query& query, BytesView data) {
    std::lock_guard lock(mutex_);
    Folder folder(folder_);
    if (folder.fd < 0) return errSecNotAvailable;
    Found found;
    std::optional<Unreadable> unreadable;
    collect(folder.fd, query, found.items, found.status, &unreadable);
    // collect sets this only for a query with an account and with nothing found yet, so the
    // dereference below holds and the rebuilt item is the only one written.
    if (unreadable) {
        // Its data is lost already; written over, the item takes the new data. Left in place, it
        // would refuse every later save to its account (a pairing reset among them) for good.
        Item item{query.service, *query.account, {}, Accessibility::afterFirstUnlockThisDeviceOnly,
                  unreadable->synchronizable};
        // The stored accessibility is unknown here; a synced item gets the kind without
        // ThisDeviceOnly.
        if (item.synchronizable) item.accessible = Accessibility::afterFirstUnlock;
        found.items.emplace_back(unreadable->name, std::move(item));
        found.status = errSecSuccess;
    }
    if (found.status != errSecSuccess) return found.status;
    for (auto& [name, item] : found.items) {
        SecretBuffer encoded;
        encodeItem({item.service, item.account, data, item.accessible, item.synchronizable}, encoded.bytes);
        std::error_code error;
        atomicFile::write(folder_ / name, encoded.bytes, error);
        if (error) return errSecIO;
    }
    return errSecSuccess;
}

// The existence check and the write are two steps; mutex_ keeps other calls on this object from
// coming between them.
Status FileKeychain::add(const NewItem& item) {
    std::lock_guard lock(mutex_);
    Folder folder(folder_);
    if (folder.fd < 0) return errSecNotAvailable;
    const auto name = fileName(item.service, item.account, item.synchronizable);
    struct stat info {};
    // Only existence counts, so a damaged file or a symbolic link under the name is a duplicate
    // too.
    if (::fstatat(folder.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return errSecDuplicateItem;
    if (errno != ENOENT) return errSecIO;
    SecretBuffer encoded;
    encodeItem(item, encoded.bytes);
    std::error_code error;
    atomicFile::write(folder_ / name, encoded.bytes, error);
    return error ? errSecIO : errSecSuccess;
}

DataAnswer FileKeychain::copyData(const Query& query) {
    std::lock_guard lock(mutex_);
    Folder folder(folder_);
    if (folder.fd < 0) return {errSecNotAvailable, std::nullopt};
    Found found;
    collect(folder.fd, query, found.items, found.status);
    if (found.status != errSecSuccess) return {found.status, std::nullopt};
    // The answer is built before found goes and wipes its data. With several matches the first
    // counts: the unsynced twin, or the lowest account when the query names none.
    return {errSecSuccess, found.items.front().second.data};
}

AttributesAnswer FileKeychain::copyAttributes(const Query& query) {
    std::lock_guard lock(mutex_);
    Folder folder(folder_);
    if (folder.fd < 0) return {errSecNotAvailable, {}};
    Found found;
    collect(folder.fd, query, found.items, found.status);
    AttributesAnswer answer{found.status, {}};
    for (const auto& [name, item] : found.items) {
        answer.items.push_back({item.account, item.accessible, item.synchronizable});
    }
    return answer;
}

Status FileKeychain::remove(const Query& query) {
    std::lock_guard lock(mutex_);
    Folder folder(folder_);
    if (folder.fd < 0) return errSecNotAvailable;
    std::vector<std::string> names;
    if (query.account) {
        // By name, so that an item whose file no longer reads can still be deleted.
        names.push_back(fileName(query.service, *query.account, false));
        if (query.sync == SyncMatch::any) names.push_back(fileName(query.service, *query.account, true));
    } else {
        // This scope ends before the unlinking, so the decoded data is wiped first and just the
        // names remain.
        Found found;
        collect(folder.fd, query, found.items, found.status);
        if (found.status != errSecSuccess) return found.status;
        for (const auto& entry : found.items) names.push_back(entry.first);
    }
    // One deleted file is enough for success: if only the synced twin exists, the first unlink
    // gives ENOENT and the second succeeds.
    Status status = errSecItemNotFound;
    for (const auto& name : names) {
        if (::unlinkat(folder.fd, name.c_str(), 0) == 0) {
            status = errSecSuccess;
        } else if (errno != ENOENT) {
            return errSecIO;
        }
    }
    ::fsync(folder.fd);
    return status;
}

} // namespace platform::keychain
