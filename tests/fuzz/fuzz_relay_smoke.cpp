// Runs the relay reply fuzz target on generated inputs where libFuzzer is not at
// hand: random bytes, and valid replies with bytes flipped, cut or doubled.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Mutate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20000;
    std::mt19937 rng(20261212);
    const std::vector<std::string> seeds = {
        "OK0,QMX-801, 1.00,0051A2B,0051A2B\r\n", "OK0\r\n", "E10\r\n", "E00\r\n", "E02\r\n", "OK0,QMX-801,\r\n",
    };
    for (int i = 0; i < rounds; ++i) {
        std::string input;
        if (rng() % 4 == 0) {
            for (int n = static_cast<int>(rng() % 64); n > 0; --n)
                input.push_back(static_cast<char>(rng()));
        } else {
            input = mutated(seeds[rng() % seeds.size()], rng);
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    }
    std::printf("%d replies parsed\n", rounds);
    return 0;
}
