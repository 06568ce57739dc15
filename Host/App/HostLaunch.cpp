#include "Host/App/HostLaunch.h"

#include "Host/App/HostOptions.h"
#include "Host/App/HostReport.h"
#include "Host/App/InstanceRequests.h"
#include "Host/App/LyntHostApp.h"
#include "Host/App/SingleInstance.h"

#include <chrono>
#include <iostream>
#include <memory>

namespace host {

int launch(int argc, char** argv) {
    const auto options = HostOptions::parse(argc, argv);
    if (options.error) {
        std::cerr << "LyntHost: " << *options.error << "\n\n" << HostOptions::usage();
        return 2;
    }
    if (options.help) {
        std::cout << HostOptions::usage();
        return 0;
    }
    if (options.version) {
        std::cout << "Ovalis Host " << HostReport::version() << "\n";
        return 0;
    }

    auto instance = std::make_unique<SingleInstance>(SingleInstance::defaultFolder());
    if (!instance->claim()) {
        if (instance->heldElsewhere()) {
            const int connection = instance->connectToRunning(std::chrono::seconds(10));
            if (connection < 0) {
                std::cerr << "LyntHost: Ovalis Host is already running but does not answer.\n";
                return 1;
            }
            if (options.pair) return instanceClient::pair(connection) ? 0 : 1;
            switch (instanceClient::show(connection)) {
            case instanceClient::ShowAnswer::shown: std::cout << "Ovalis Host is already running; its panel is shown.\n"; break;
            case instanceClient::ShowAnswer::noDisplay:
                std::cout << "Ovalis Host is already running, without a display; pair a device with: LyntHost --pair\n";
                break;
            case instanceClient::ShowAnswer::none: std::cout << "Ovalis Host is already running.\n"; break;
            }
            return 0;
        }
        // Without a private runtime folder the host still serves, only without this guard.
        std::cerr << "LyntHost: " << instance->failure() << "; starting without the one-instance guard\n";
        instance.reset();
    }
    LyntHostApp app(argc, argv, options, std::move(instance));
    return app.exec();
}

} // namespace host
