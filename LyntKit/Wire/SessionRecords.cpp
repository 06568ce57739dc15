#include "LyntKit/Wire/SessionRecords.h"

#include "Platform/Foundation/Json.h"

namespace lynt {

using platform::json::Object;
using platform::json::ObjectWriter;

ObjectWriter Viewport::toJson() const {
    ObjectWriter out;
    out.integer("pixelWidth", pixelWidth)
        .integer("pixelHeight", pixelHeight)
        .number("deviceScale", deviceScale)
        .number("zoom", zoom);
    return out;
}

Viewport Viewport::fromJson(const Object& in) {
    return {
        .pixelWidth = in.integer<std::int64_t>("pixelWidth"),
        .pixelHeight = in.integer<std::int64_t>("pixelHeight"),
        .deviceScale = in.number("deviceScale"),
        .zoom = in.number("zoom"),
    };
}

ObjectWriter DisplayInfo::toJson() const {
    ObjectWriter out;
    out.integer("pointWidth", pointWidth)
        .integer("pointHeight", pointHeight)
        .integer("pixelWidth", pixelWidth)
        .integer("pixelHeight", pixelHeight)
        .number("refreshRate", refreshRate);
    return out;
}

DisplayInfo DisplayInfo::fromJson(const Object& in) {
    return {
        .pointWidth = in.integer<std::int64_t>("pointWidth"),
        .pointHeight = in.integer<std::int64_t>("pointHeight"),
        .pixelWidth = in.integer<std::int64_t>("pixelWidth"),
        .pixelHeight = in.integer<std::int64_t>("pixelHeight"),
        .refreshRate = in.number("refreshRate"),
    };
}

ObjectWriter Hello::toJson() const {
    ObjectWriter out;
    out.integer("protocolVersion", protocolVersion)
        .string("deviceID", deviceID)
        .string("deviceName", deviceName)
        .string("deviceKind", deviceKind)
        .object("viewport", viewport.toJson())
        .strings("codecs", codecs)
        .integer("maxFPS", maxFPS);
    return out;
}

Hello Hello::fromJson(const Object& in) {
    return {
        .protocolVersion = in.integer<std::int64_t>("protocolVersion"),
        .deviceID = in.string("deviceID"),
        .deviceName = in.string("deviceName"),
        .deviceKind = in.string("deviceKind"),
        .viewport = Viewport::fromJson(in.object("viewport")),
        .codecs = in.strings("codecs"),
        .maxFPS = in.integer<std::int64_t>("maxFPS"),
    };
}

ObjectWriter Welcome::toJson() const {
    ObjectWriter out;
    out.integer("protocolVersion", protocolVersion)
        .string("hostID", hostID)
        .string("hostName", hostName)
        .object("display", display.toJson())
        .string("codec", codec)
        .integer("fps", fps)
        .integer("displayID", displayID)
        .boolean("shapedToDevice", shapedToDevice);
    return out;
}

Welcome Welcome::fromJson(const Object& in) {
    return {
        .protocolVersion = in.integer<std::int64_t>("protocolVersion"),
        .hostID = in.string("hostID"),
        .hostName = in.string("hostName"),
        .display = DisplayInfo::fromJson(in.object("display")),
        .codec = in.string("codec"),
        .fps = in.integer<std::int64_t>("fps"),
        .displayID = in.integer<std::uint32_t>("displayID"),
        .shapedToDevice = in.boolean("shapedToDevice"),
    };
}

} // namespace lynt
