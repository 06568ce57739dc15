#include "Host/App/HostOptions.h"

#include <charconv>

namespace host {

namespace {

// "1920x1080" → width and height, each 1...16384.
bool parseSize(std::string_view text, std::uint32_t& width, std::uint32_t& height) {
    const auto x = text.find('x');
    if (x == std::string_view::npos) return false;
    const auto number = [](std::string_view part, std::uint32_t& out) {
        std::uint32_t value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (error != std::errc() || end != part.data() + part.size() || value == 0 || value > 16384) return false;
        out = value;
        return true;
    };
    std::uint32_t w = 0, h = 0;
    if (!number(text.substr(0, x), w) || !number(text.substr(x + 1), h)) return false;
    width = w;
    height = h;
    return true;
}

} // namespace

HostOptions HostOptions::parse(int argc, const char* const* argv) {
    std::vector<std::string_view> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return parse(arguments);
}

HostOptions HostOptions::parse(const std::vector<std::string_view>& arguments) {
    HostOptions options;
    for (std::size_t i = 0; i < arguments.size() && !options.error; ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--version") {
            options.version = true;
        } else if (argument == "--pair") {
            options.pair = true;
        } else if (argument == "--simulated") {
            options.platform.simulated = true;
        } else if (argument == "--own-desktop") {
            options.platform.ownDesktop = true;
        } else if (argument == "--desktop-size" || argument.starts_with("--desktop-size=")) {
            std::string_view value;
            if (argument.size() > std::string_view("--desktop-size").size()) {
                value = argument.substr(std::string_view("--desktop-size=").size());
            } else if (i + 1 < arguments.size()) {
                value = arguments[++i];
            } else {
                options.error = "--desktop-size needs a size such as 1920x1080";
                break;
            }
            if (!parseSize(value, options.platform.desktopWidth, options.platform.desktopHeight))
                options.error = "--desktop-size needs a size such as 1920x1080, not \"" + std::string(value) + "\"";
        } else {
            options.error = "unknown option \"" + std::string(argument) + "\"";
        }
    }
    return options;
}

std::string HostOptions::usage() {
    return "Usage: LyntHost [options]\n"
           "Lets your own paired iPhone or iPad show and operate this computer.\n"
           "\n"
           "  --pair               open pairing and show the code, the link and a QR code in this terminal\n"
           "                       (asks the running host when there is one); ends after pairing or Ctrl-C\n"
           "  --simulated          serve a simulated computer instead of this desktop (demo and tests)\n"
           "  --own-desktop        start a private X desktop of the host's own, even where one is running\n"
           "  --desktop-size WxH   the private desktop's size in pixels (default 1920x1080)\n"
           "  --version            print the version and exit\n"
           "  --help               print this help and exit\n";
}

} // namespace host
