// What the plugin must make of a block the client delivered: the talker's chain continued over the
// same voice in 10 ms blocks (480 frames at a time at most).
#pragma once

#include <algorithm>
#include <vector>

#include "radio/radiofx_chain.h"

inline std::vector<short> offlineBlock(RadioFX_Chain& chain, std::vector<short> block, int channels) {
    short* at = block.data();
    for (int left = static_cast<int>(block.size()) / channels; left > 0; left -= 480) {
        const int frames = std::min(left, 480);
        chain.process(at, frames, channels);
        at += frames * channels;
    }
    return block;
}
