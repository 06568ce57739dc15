#include "Platform/Desktop/BitmapImageRep.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <png.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace platform {

namespace {

bool validSize(int width, int height) {
    return width > 0 && height > 0 && width <= BitmapImageRep::maxSide && height <= BitmapImageRep::maxSide;
}

bool consistent(const IconImage& image) {
    return validSize(image.width, image.height) &&
           image.rgba.size() == std::size_t(image.width) * std::size_t(image.height) * 4;
}

// Planar G, B, R, A (the order of FFmpeg's GBRAP), premultiplied.
struct Planes {
    int width = 0;
    int height = 0;
    std::array<std::vector<std::uint8_t>, 4> plane;

    Planes(int w, int h) : width(w), height(h) {
        for (auto& p : plane) p.assign(std::size_t(w) * std::size_t(h), 0);
    }
    std::array<std::uint8_t*, 4> data() { return {plane[0].data(), plane[1].data(), plane[2].data(), plane[3].data()}; }
    std::array<int, 4> strides() const { return {width, width, width, width}; }
};

std::uint8_t premultiply(std::uint8_t value, std::uint8_t alpha) { return std::uint8_t((value * alpha + 127) / 255); }

std::uint8_t unpremultiply(std::uint8_t value, std::uint8_t alpha) {
    if (alpha == 0) return 0;
    const unsigned v = (value * 255u + alpha / 2u) / alpha;
    return std::uint8_t(v > 255 ? 255 : v);
}

Planes toPlanes(const IconImage& image) {
    Planes out(image.width, image.height);
    const std::size_t count = std::size_t(image.width) * std::size_t(image.height);
    for (std::size_t i = 0; i < count; ++i) {
        const auto* px = &image.rgba[i * 4];
        const std::uint8_t a = px[3];
        out.plane[0][i] = premultiply(px[1], a);
        out.plane[1][i] = premultiply(px[2], a);
        out.plane[2][i] = premultiply(px[0], a);
        out.plane[3][i] = a;
    }
    return out;
}

void fromPlanes(const Planes& planes, IconImage& image) {
    const std::size_t count = std::size_t(planes.width) * std::size_t(planes.height);
    for (std::size_t i = 0; i < count; ++i) {
        auto* px = &image.rgba[i * 4];
        const std::uint8_t a = planes.plane[3][i];
        px[0] = unpremultiply(planes.plane[2][i], a);
        px[1] = unpremultiply(planes.plane[0][i], a);
        px[2] = unpremultiply(planes.plane[1][i], a);
        px[3] = a;
    }
}

struct SwsFree {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

void appendToBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

} // namespace

std::optional<BitmapImageRep> BitmapImageRep::make(int width, int height) {
    if (!validSize(width, height)) return std::nullopt;
    return BitmapImageRep(IconImage{width, height, Bytes(std::size_t(width) * std::size_t(height) * 4, 0)});
}

bool BitmapImageRep::draw(const IconImage& image) {
    if (!consistent(image)) return false;
    if (image.width == bitmap_.width && image.height == bitmap_.height) {
        bitmap_.rgba = image.rgba;
        return true;
    }
    std::unique_ptr<SwsContext, SwsFree> scaler(sws_getContext(image.width, image.height, AV_PIX_FMT_GBRAP,
                                                               bitmap_.width, bitmap_.height, AV_PIX_FMT_GBRAP,
                                                               SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr,
                                                               nullptr));
    if (!scaler) return false;
    Planes source = toPlanes(image);
    Planes target(bitmap_.width, bitmap_.height);
    auto sourceData = source.data();
    auto sourceStrides = source.strides();
    auto targetData = target.data();
    auto targetStrides = target.strides();
    const std::uint8_t* const sourcePlanes[4] = {sourceData[0], sourceData[1], sourceData[2], sourceData[3]};
    if (sws_scale(scaler.get(), sourcePlanes, sourceStrides.data(), 0, image.height, targetData.data(),
                  targetStrides.data()) != bitmap_.height)
        return false;
    fromPlanes(target, bitmap_);
    return true;
}

std::optional<Bytes> BitmapImageRep::pngData() const {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return std::nullopt;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return std::nullopt;
    }
    Bytes out;
    std::vector<png_bytep> rows(std::size_t(bitmap_.height));
    for (int y = 0; y < bitmap_.height; ++y)
        rows[std::size_t(y)] = const_cast<png_bytep>(&bitmap_.rgba[std::size_t(y) * std::size_t(bitmap_.width) * 4]);
    // libpng reports errors by long jump; nothing with a destructor is created below this point.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return std::nullopt;
    }
    png_set_write_fn(png, &out, appendToBytes, nullptr);
    png_set_IHDR(png, info, png_uint_32(bitmap_.width), png_uint_32(bitmap_.height), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

} // namespace platform
