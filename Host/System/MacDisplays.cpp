#include "Host/System/MacDisplays.h"

#include "Host/Display/DisplayArrangement.h"
#include "Platform/Desktop/Desktop.h"

#include <map>
#include <string>

namespace host {

using namespace platform;

std::vector<lynt::MacDisplay> MacDisplays::list(std::uint32_t excluding) {
    auto& displays = *desktop().displays;
    std::map<DisplayID, std::string> names;
    for (auto& screen : displays.screens())
        if (screen.screenNumber) names[*screen.screenNumber] = screen.localizedName;
    const DisplayID main = displays.mainDisplay();
    std::vector<lynt::MacDisplay> result;
    for (auto id : DisplayArrangement::activeDisplays()) {
        if (id == excluding) continue;
        auto mode = displays.currentMode(id);
        if (!mode) continue;
        auto name = names.find(id);
        result.push_back({id, name == names.end() ? "Display" : name->second, std::int64_t(mode->pixelWidth),
                          std::int64_t(mode->pixelHeight), id == main});
    }
    return result;
}

} // namespace host
