/*
 * Answers version lookups from two build macros, each "0" when left undefined, and gives none for
 * other keys.
 */
#include "Host/App/AppBundle.h"

#ifndef OVALIS_VERSION
#define OVALIS_VERSION "0"
#endif
#ifndef OVALIS_BUILD_NUMBER
#define OVALIS_BUILD_NUMBER "0"
#endif

namespace host {

std::optional<std::string> AppBundle::info(std::string_view key) {
    if (key == shortVersionKey) return OVALIS_VERSION;
    if (key == buildKey) return OVALIS_BUILD_NUMBER;
    return std::nullopt;
}

} // namespace host
