/*
 * Printers for the crypto errors, kept in the errors' own namespace because gtest finds PrintTo by
 * argument-dependent lookup.
 */
#pragma once

#include "LyntKit/Crypto/CPaceError.h"
#include "LyntKit/Crypto/NoiseError.h"

#include <ostream>

namespace lynt {
// Readable failure output for gtest.
inline void PrintTo(const NoiseError& error, std::ostream* out) { *out << "NoiseError(" << error.what() << ")"; }
inline void PrintTo(const CPaceError& error, std::ostream* out) { *out << "CPaceError(" << error.what() << ")"; }
} // namespace lynt
