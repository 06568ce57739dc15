#include "LyntKit/Common/DeviceID.h"

namespace lynt::DeviceID {

std::string resolve(const std::optional<std::string>& keychain, const std::optional<std::string>& settings,
                    const std::function<std::string()>& make) {
    if (keychain && !keychain->empty()) {
        return *keychain;
    }
    if (settings && !settings->empty()) {
        return *settings;
    }
    return make();
}

} // namespace lynt::DeviceID
