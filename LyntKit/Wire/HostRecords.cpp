#include "LyntKit/Wire/HostRecords.h"

#include "Platform/Foundation/Json.h"

namespace lynt {

using platform::json::ArrayWriter;
using platform::json::Object;
using platform::json::ObjectWriter;
using platform::json::Value;

ObjectWriter WakeTarget::toJson() const {
    ObjectWriter out;
    out.string("hardwareAddress", hardwareAddress);
    if (broadcast) out.string("broadcast", *broadcast);
    if (address) out.string("address", *address);
    return out;
}

WakeTarget WakeTarget::fromJson(const Object& in) {
    return {
        .hardwareAddress = in.string("hardwareAddress"),
        .broadcast = in.optionalString("broadcast"),
        .address = in.optionalString("address"),
    };
}

ObjectWriter HostInfo::toJson() const {
    ArrayWriter targets;
    for (const auto& target : wakeTargets) targets.add(target.toJson());
    ObjectWriter out;
    out.string("hostID", hostID).string("hostName", hostName).array("wakeTargets", std::move(targets));
    if (wakeForNetwork) out.boolean("wakeForNetwork", *wakeForNetwork);
    return out;
}

HostInfo HostInfo::fromJson(const Object& in) {
    return {
        .hostID = in.string("hostID"),
        .hostName = in.string("hostName"),
        .wakeTargets = in.field("wakeTargets").arrayOf([](const Value& v) { return WakeTarget::fromJson(v.object()); }),
        .wakeForNetwork = in.optionalBoolean("wakeForNetwork"),
    };
}

ObjectWriter MacDisplay::toJson() const {
    ObjectWriter out;
    out.integer("id", id)
        .string("name", name)
        .integer("pixelWidth", pixelWidth)
        .integer("pixelHeight", pixelHeight)
        .boolean("isMain", isMain);
    return out;
}

MacDisplay MacDisplay::fromJson(const Object& in) {
    return {
        .id = in.integer<std::uint32_t>("id"),
        .name = in.string("name"),
        .pixelWidth = in.integer<std::int64_t>("pixelWidth"),
        .pixelHeight = in.integer<std::int64_t>("pixelHeight"),
        .isMain = in.boolean("isMain"),
    };
}

ObjectWriter RunningApp::toJson() const {
    ObjectWriter out;
    out.integer("pid", pid)
        .string("bundleID", bundleID)
        .string("name", name)
        .boolean("isActive", isActive)
        .boolean("isHidden", isHidden);
    return out;
}

RunningApp RunningApp::fromJson(const Object& in) {
    return {
        .pid = in.integer<std::int32_t>("pid"),
        .bundleID = in.string("bundleID"),
        .name = in.string("name"),
        .isActive = in.boolean("isActive"),
        .isHidden = in.boolean("isHidden"),
    };
}

std::string_view text(Notice::Kind kind) {
    switch (kind) {
    case Notice::Kind::info: return "info";
    case Notice::Kind::warning: return "warning";
    case Notice::Kind::error: return "error";
    }
    return "info";
}

std::optional<Notice::Kind> noticeKindNamed(std::string_view name) {
    for (auto kind : {Notice::Kind::info, Notice::Kind::warning, Notice::Kind::error}) {
        if (text(kind) == name) return kind;
    }
    return std::nullopt;
}

ObjectWriter Notice::toJson() const {
    ObjectWriter out;
    out.string("kind", text(kind)).string("title", title).string("message", message);
    return out;
}

Notice Notice::fromJson(const Object& in) {
    const auto kind = noticeKindNamed(in.string("kind"));
    if (!kind) in.reject("kind", "not a notice kind");
    return {.kind = *kind, .title = in.string("title"), .message = in.string("message")};
}

} // namespace lynt
