#include "Host/System/PowerSettings.h"

#include "Platform/Foundation/Utf8.h"
#include "Platform/Desktop/Desktop.h"

#include <chrono>
#include <string>
#include <vector>

namespace host {

namespace {

// Runs of separators yield no empty parts. The parts are views into the text, which must outlive
// them.
std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find_first_of(separators, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

} // namespace

std::optional<bool> PowerSettings::parseWakeForNetwork(std::string_view output) {
    const std::string text = platform::utf8::decode(output);
    for (auto line : split(text, "\n")) {
        auto words = split(line, " \t");
        // The first matching line decides: " womp 1" splits into "womp" and "1" and gives true,
        // any other value false. A line without a value is passed over.
        if (words.size() >= 2 && words[0] == "womp") return words[1] == "1";
    }
    return std::nullopt;
}

std::optional<bool> PowerSettings::wakeForNetwork() {
    // pmset answers at once; the limit only guards against a hung child.
    auto result = platform::desktop().system->run("/usr/bin/pmset", {"-g"}, std::chrono::seconds(5));
    if (!result) return std::nullopt;
    return parseWakeForNetwork(result->standardOutput);
}

} // namespace host
