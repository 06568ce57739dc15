#pragma once

// The host's command line. Parsing never exits or prints: the application decides what to do
// with help, version and a mistake, before anything listens.
//
//   auto options = host::HostOptions::parse(argc, argv);
//   if (options.error) { std::cerr << *options.error << "\n" << host::HostOptions::usage(); return 2; }

#include "Platform/Desktop/HostPlatformOptions.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct HostOptions {
    bool help = false;
    bool version = false;
    // Open pairing and follow its codes in this terminal (asking the running host when there is one).
    bool pair = false;
    platform::HostPlatformOptions platform;
    // What was wrong with the command line; none when it parsed.
    std::optional<std::string> error;

    static HostOptions parse(int argc, const char* const* argv);
    static HostOptions parse(const std::vector<std::string_view>& arguments);
    // One line per option.
    static std::string usage();
};

} // namespace host
