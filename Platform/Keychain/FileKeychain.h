#pragma once

#include "Platform/Keychain/Keychain.h"

#include <filesystem>
#include <mutex>

namespace platform::keychain {

// A keychain kept as one file per item in a private folder of the user, for systems without
// a Secret Service. The folder is 0700 and each file 0600, replaced atomically. A file is named
// by a hash of its service and account, so no account (a device chooses its own identifier)
// can ever name a path; the file itself carries the service, the account and the data.
class FileKeychain final : public Keychain {
public:
    // The folder is created on first use: $XDG_DATA_HOME/OvalisHost/Keychain by default.
    explicit FileKeychain(std::filesystem::path folder = defaultFolder());

    static std::filesystem::path defaultFolder();

    Status update(const Query& query, BytesView data) override;
    Status add(const NewItem& item) override;
    DataAnswer copyData(const Query& query) override;
    AttributesAnswer copyAttributes(const Query& query) override;
    Status remove(const Query& query) override;

    // The file name that holds an item.
    static std::string fileName(const std::string& service, const std::string& account, bool synchronizable);

private:
    std::filesystem::path folder_;
    std::mutex mutex_;
};

} // namespace platform::keychain
