// The counts every layer shares: how many tones, the sample rate, the block.
#pragma once

constexpr int kToneCount = 9;
constexpr int kSampleRate = 44100;
constexpr int kBlockSamples = 1764;  // 40 ms
