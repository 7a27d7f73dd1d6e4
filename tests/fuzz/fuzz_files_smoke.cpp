// Runs the INI, port registry and log import fuzz targets on generated inputs where libFuzzer
// is not at hand: random bytes, and the seed corpus with bytes flipped, cut or doubled.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Mutate.h"

// Each target is called with raw bytes and its return value is ignored: a failure shows up only as
// a crash or an abort inside the target.
extern "C" int fuzzIni(const uint8_t* data, size_t size);
extern "C" int fuzzRegistry(const uint8_t* data, size_t size);
extern "C" int fuzzLogImport(const uint8_t* data, size_t size);

namespace {

// Every file in the folder is read whole, in binary. A missing or empty folder yields one empty
// seed, so the `rng() % size` pick below never divides by zero.
std::vector<std::string> seedsOf(const std::filesystem::path& folder)
{
    std::vector<std::string> seeds;
    std::error_code ec;
    for (const auto& f : std::filesystem::directory_iterator(folder, ec)) {
        std::ifstream in(f.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        seeds.push_back(text.str());
    }
    if (seeds.empty())
        seeds.push_back("");
    return seeds;
}

} // namespace

int main(int argc, char** argv)
{
    // The first argument sets the rounds per target (default 5000). The second sets the corpus
    // folder (default "corpus", relative to the working directory), which holds the "ini",
    // "registry" and "logimport" folders.
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5000;
    const std::filesystem::path corpus = argc > 2 ? argv[2] : "corpus";
    // A fixed seed makes every run feed the same inputs in the same order.
    std::mt19937 rng(20261212);
    const struct {
        int (*target)(const uint8_t*, size_t);
        std::vector<std::string> seeds;
    } targets[] = {{fuzzIni, seedsOf(corpus / "ini")},
                   {fuzzRegistry, seedsOf(corpus / "registry")},
                   {fuzzLogImport, seedsOf(corpus / "logimport")}};
    for (const auto& t : targets) {
        for (int i = 0; i < rounds; ++i) {
            std::string input;
            // One round in four gets 0 to 127 random bytes; the others get a seed mutated by
            // `mutated`.
            if (rng() % 4 == 0) {
                for (int n = static_cast<int>(rng() % 128); n > 0; --n)
                    input.push_back(static_cast<char>(rng()));
            } else {
                input = mutated(t.seeds[rng() % t.seeds.size()], rng);
                if (!input.empty() && rng() % 2) // a line break or '=' where none was
                    input.insert(rng() % input.size(), 1, static_cast<char>(rng() % 2 ? '\n' : '='));
            }
            t.target(reinterpret_cast<const uint8_t*>(input.data()), input.size());
        }
    }
    // Each target runs the same number of rounds, so one count serves all three.
    std::printf("%d INI files, %d registry entries and %d logs read\n", rounds, rounds, rounds);
    return 0;
}
