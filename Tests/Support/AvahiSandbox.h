#pragma once

// A private Avahi daemon for tests: the calling process moves into network and mount namespaces
// of its own (only loopback, multicast on; a private /run/avahi-daemon), then a D-Bus system bus
// and avahi-daemon restricted to loopback start in a temporary folder, and
// DBUS_SYSTEM_BUS_ADDRESS points this process and its children at that bus. Nothing leaves the
// machine. Needs root (or the capabilities for namespaces); check `available()` and skip with
// `why()` otherwise. The daemons are stopped by their pids when the sandbox goes. One sandbox
// per process: libdbus reads the system bus's address once (ctest runs each test on its own).
//
//   testsupport::AvahiSandbox avahi;
//   if (!avahi.available()) GTEST_SKIP() << avahi.why();
//   auto services = avahi.browse("_lynt._tcp");   // resolved services, as avahi-browse -rpt prints them

#include "Tests/Support/TemporaryFolder.h"

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

class AvahiSandbox {
public:
    // One resolved service ("=" lines of avahi-browse -p), names unescaped.
    struct Service {
        std::string name;
        std::string type;
        std::string address;
        int port = 0;
        std::map<std::string, std::string> txt;
    };

    AvahiSandbox();
    ~AvahiSandbox();
    AvahiSandbox(const AvahiSandbox&) = delete;
    AvahiSandbox& operator=(const AvahiSandbox&) = delete;

    bool available() const { return why_.empty(); }
    const std::string& why() const { return why_; }

    // Resolved IPv4 services of the type, as the daemon sees them now.
    std::vector<Service> browse(const std::string& type) const;
    // Parses avahi-browse -rpt output.
    static std::vector<Service> parse(const std::string& output);

    // Starts a program in the sandbox without waiting for it; its pid, stopped with the sandbox.
    pid_t spawn(const std::vector<std::string>& argv);

private:
    bool enterNamespaces();
    bool startBus();
    bool startAvahi();

    TemporaryFolder folder_;
    std::string why_;
    pid_t bus_ = -1;
    std::vector<pid_t> children_;
};

} // namespace testsupport
