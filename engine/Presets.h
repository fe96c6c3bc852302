#pragma once
// The nineteen factory programs. Each one is the parameter defaults plus its own short list of
// changes, applied in order; values are in the parameters' real units (choice index for choice
// parameters, 0 or 1 for switches).

#include <utility>
#include <vector>

namespace sorkel
{

struct Preset
{
    const char* name;                                  // display name, UTF-8
    std::vector<std::pair<const char*, float>> values; // (parameter ID, value) to set after the reset
};

// The factory table, built once on first use (thread-safe) and kept until the process ends.
const std::vector<Preset>& factoryPresets();

} // namespace sorkel
