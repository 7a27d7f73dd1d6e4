#pragma once
// The generated inputs of the smoke drivers (CTest runs the fuzz targets without
// libFuzzer): a seed with a bit flipped, cut short, doubled or left whole.

#include <random>

template <class Bytes>
Bytes mutated(Bytes seed, std::mt19937& rng)
{
    if (seed.empty())
        return seed;
    switch (rng() % 4) {
    case 0:
        seed[rng() % seed.size()] ^= static_cast<typename Bytes::value_type>(1u << (rng() % 8));
        break;
    case 1:
        seed.resize(rng() % seed.size());
        break;
    case 2:
        seed.insert(seed.end(), seed.begin(), seed.end());
        break;
    default:
        break;
    }
    return seed;
}
