// Runs the fuzz target on generated inputs where libFuzzer is not at hand:
// random bytes, valid frames, and valid frames with bytes flipped, cut or doubled.
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "Mutate.h"
#include "qmx/protocol.h"

// The decoder target, linked from its own source into this program.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv)
{
    using namespace qmx::proto;
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20000;
    std::mt19937 rng(20261212);
    // Each seed is a whole encoded frame of a different message type.
    std::vector<std::vector<uint8_t>> seeds = {
        encodeIdent({101, "Ver1.01"}),         encodeSetInterval(500), encodeSetRange(4),       encodeCommand("L 1 2"),
        encodeEvent({true, "オーバーレンジ"}), encodeBattery(true),    encodeEmpty(Type::Ping),
    };
    // A reading with default fields, encoded once with six channels and once with one wide
    // channel.
    Reading r;
    r.channels = 6;
    seeds.push_back(encodeReading(r));
    r.channels = 1;
    r.wide = true;
    seeds.push_back(encodeReading(r));
    for (int i = 0; i < rounds; ++i) {
        std::vector<uint8_t> input;
        // An input joins 1 to 6 parts. Each part is either noise of 0 to 63 random bytes (one in
        // three) or a mutated seed frame, so frames arrive back to back or between noise.
        const int parts = 1 + static_cast<int>(rng() % 6);
        for (int p = 0; p < parts; ++p) {
            if (rng() % 3 == 0) {
                for (int n = static_cast<int>(rng() % 64); n > 0; --n)
                    input.push_back(static_cast<uint8_t>(rng()));
            } else {
                const auto frame = mutated(seeds[rng() % seeds.size()], rng);
                input.insert(input.end(), frame.begin(), frame.end());
            }
        }
        // The whole input goes in at once; the target splits it into chunks sized by its first
        // byte.
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("%d inputs decoded\n", rounds);
    return 0;
}
