// Entry functions of the fuzz targets. Each takes one input, runs it
// through the code under test and checks what must hold whatever the input
// is. It returns an empty string when everything held, otherwise what went
// wrong: the fuzz target aborts on it, the replay test in the normal suite
// fails on it. Memory errors and undefined behaviour are left to the
// sanitizers of the build that runs them.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

namespace zudezir::fuzz {

// Firmware files: the .fir header reader and the record verification, on
// the bytes in memory and through files, against slow reference models.
QString checkFirmware(const std::uint8_t *data, std::size_t size);

// The settings file: reads of a few keys and one write, which must leave
// every other line as it was.
QString checkSettings(const std::uint8_t *data, std::size_t size);

// Detection against a fake printer whose replies come from the input.
QString checkDetect(const std::uint8_t *data, std::size_t size);

// The reflash against a fake printer whose replies come from the input.
QString checkReflash(const std::uint8_t *data, std::size_t size);

} // namespace zudezir::fuzz
