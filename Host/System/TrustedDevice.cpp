/*
 * Converts a paired device's record to JSON and back, with the pairing time as a number of
 * seconds. The two directions must agree on each key and its type, so a change to one needs the
 * same change in the other.
 */
#include "Host/System/TrustedDevice.h"

#include "Platform/Foundation/Json.h"

#include <algorithm>

namespace host {
namespace {

using Clock = std::chrono::system_clock;
using Seconds = std::chrono::duration<double>;

// The reference date of stored dates: 2001-01-01 00:00:00 UTC.
constexpr auto kReferenceDate = Clock::time_point(std::chrono::seconds(978'307'200));
// About ±250 years around it, inside what a time point can hold.
constexpr double kLimitSeconds = 8e9;

// Times before the reference date come out negative; a minute and a half after it is 90.0.
double secondsSinceReference(Clock::time_point time) { return Seconds(time - kReferenceDate).count(); }

Clock::time_point fromSecondsSinceReference(double seconds) {
    // Without the bound, a huge number in the JSON would overflow the conversion: 1e300 becomes
    // 8e9, about 253 years.
    const double bounded = std::clamp(seconds, -kLimitSeconds, kLimitSeconds);
    return kReferenceDate + std::chrono::duration_cast<Clock::duration>(Seconds(bounded));
}

} // namespace

platform::Bytes TrustedDevice::encoded() const {
    return platform::json::ObjectWriter()
        .string("deviceID", deviceID)
        .string("name", name)
        .string("kind", kind)
        .bytes("staticKey", staticKey)
        .number("pairedAt", secondsSinceReference(pairedAt))
        .encoded();
}

std::optional<TrustedDevice> TrustedDevice::decode(platform::BytesView json) {
    try {
        return platform::json::decode(json, [](const platform::json::Value& root) {
            const auto object = root.object();
            return TrustedDevice{object.string("deviceID"), object.string("name"), object.string("kind"),
                                 object.bytes("staticKey"), fromSecondsSinceReference(object.number("pairedAt"))};
        });
    } catch (const platform::json::DecodeError&) {
        // Only decoding errors become an empty result; other exceptions pass through.
        return std::nullopt;
    }
}

} // namespace host
