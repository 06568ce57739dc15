#pragma once

// A home of its own for a LyntHost process a test starts: HOME and the XDG folders (config, data,
// state, cache, and a 0700 runtime folder) in a temporary folder, with no Qt platform, Wayland
// display or session bus inherited from the test's surroundings. DISPLAY is left to the test.
//
//   testsupport::HostHome home;
//   testsupport::ChildProcess host({testsupport::hostBinary()}, home / "host.txt");
//   home.log();                                   // the host's log file

#include "Tests/Support/ScopedVariable.h"
#include "Tests/Support/TemporaryFolder.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// The built host beside the tests: <build>/Host/LyntHost for <build>/Tests/<test>.
std::filesystem::path hostBinary();

class HostHome {
public:
    HostHome();

    const std::filesystem::path& path() const { return folder_.path(); }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return folder_ / name; }
    std::filesystem::path runtimeFolder() const { return folder_ / "run"; }
    // The host's log file's text; empty while there is none.
    std::string log() const;

private:
    TemporaryFolder folder_;
    std::vector<std::unique_ptr<ScopedVariable>> variables_;
};

} // namespace testsupport
