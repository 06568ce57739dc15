#include "Platform/Media/VaapiEncoderProbe.h"

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

#include <va/va.h>
#include <va/va_drm.h>

namespace platform {

namespace {

class NodeDisplay {
public:
    explicit NodeDisplay(const std::string& node) : fd_(::open(node.c_str(), O_RDWR | O_CLOEXEC)) {
        if (fd_ < 0) return;
        display_ = vaGetDisplayDRM(fd_);
        if (!display_) return;
        // libva reports the driver it loads on stderr unless told otherwise.
        vaSetInfoCallback(display_, nullptr, nullptr);
        vaSetErrorCallback(display_, nullptr, nullptr);
        int major = 0, minor = 0;
        initialized_ = vaInitialize(display_, &major, &minor) == VA_STATUS_SUCCESS;
    }
    ~NodeDisplay() {
        if (initialized_) vaTerminate(display_);
        if (fd_ >= 0) ::close(fd_);
    }
    NodeDisplay(const NodeDisplay&) = delete;
    NodeDisplay& operator=(const NodeDisplay&) = delete;

    VADisplay display() const { return initialized_ ? display_ : nullptr; }

private:
    int fd_;
    VADisplay display_ = nullptr;
    bool initialized_ = false;
};

} // namespace

VaapiEncoderProbe::VaapiEncoderProbe(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::optional<HardwareEncoderDevice> VaapiEncoderProbe::encoder(VideoCodecType codec) {
    std::call_once(probed_, [this] {
        for (const std::string& node : renderNodes(folder_)) {
            if (!h264_) h264_ = probe(node, VideoCodecType::h264);
            if (!hevc_) hevc_ = probe(node, VideoCodecType::hevc);
        }
    });
    return codec == VideoCodecType::hevc ? hevc_ : h264_;
}

std::vector<std::string> VaapiEncoderProbe::renderNodes(const std::filesystem::path& folder) {
    std::vector<std::string> nodes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().filename().string().rfind("renderD", 0) == 0) nodes.push_back(entry.path().string());
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

std::optional<HardwareEncoderDevice> VaapiEncoderProbe::probe(const std::string& renderNode, VideoCodecType codec) {
    NodeDisplay node(renderNode);
    VADisplay display = node.display();
    if (!display) return std::nullopt;
    // The profiles the encoder asks for: the entry point of another profile would not serve.
    const VAProfile wanted = codec == VideoCodecType::hevc ? VAProfileHEVCMain : VAProfileH264High;
    std::vector<VAProfile> profiles(std::size_t(std::max(vaMaxNumProfiles(display), 0)));
    int profileCount = 0;
    if (vaQueryConfigProfiles(display, profiles.data(), &profileCount) != VA_STATUS_SUCCESS) return std::nullopt;
    profiles.resize(std::size_t(std::clamp(profileCount, 0, int(profiles.size()))));
    if (std::find(profiles.begin(), profiles.end(), wanted) == profiles.end()) return std::nullopt;

    std::vector<VAEntrypoint> entrypoints(std::size_t(std::max(vaMaxNumEntrypoints(display), 0)));
    int entrypointCount = 0;
    if (vaQueryConfigEntrypoints(display, wanted, entrypoints.data(), &entrypointCount) != VA_STATUS_SUCCESS)
        return std::nullopt;
    entrypoints.resize(std::size_t(std::clamp(entrypointCount, 0, int(entrypoints.size()))));
    auto offers = [&](VAEntrypoint e) { return std::find(entrypoints.begin(), entrypoints.end(), e) != entrypoints.end(); };
    if (offers(VAEntrypointEncSlice)) return HardwareEncoderDevice{renderNode, false};
    if (offers(VAEntrypointEncSliceLP)) return HardwareEncoderDevice{renderNode, true};
    return std::nullopt;
}

} // namespace platform
