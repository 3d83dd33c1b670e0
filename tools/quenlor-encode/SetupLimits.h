// Why the encoder refused the settings, in terms of the options.
#pragma once

#include <string>
#include <vector>

#include "tools/quenlor-encode/Options.h"

namespace QuenlorEncode {

// One line per documented Setup limit that `options` break: even sizes of at
// least 2, the pixel limit, the frame rate and the key-frame interval in frames.
std::vector<std::string> BrokenSetupLimits(const Options& options);

}  // namespace QuenlorEncode
