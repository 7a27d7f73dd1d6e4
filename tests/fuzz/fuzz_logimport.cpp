// Fuzz target for the log importer of the viewer: any bytes, fed in pieces of a size that the
// input chooses, are read without a crash, and what is read holds together.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "LogImport.h"

#ifndef QMX_FUZZ_ENTRY
#define QMX_FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

extern "C" int QMX_FUZZ_ENTRY(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t piece = size ? 1 + data[0] % 64 : 1;
    graphlib::LogImporter importer;
    for (std::size_t i = 0; i < size; i += piece)
        importer.feed(text.substr(i, piece));
    importer.finish();
    const graphlib::LogData& d = importer.data();
    for (std::size_t r = 1; r < d.rows(); ++r)
        if (!(d.times()[r] >= d.times()[r - 1]))
            std::abort(); // times rise
    for (std::size_t c = 0; c < d.channels().size(); ++c) {
        if (d.values(c).size() != d.rows())
            std::abort();
        const graphlib::Extent whole = d.extent(c, 0, d.rows());
        for (double v : d.values(c))
            if (!std::isnan(v) && (!whole.any || v < whole.min || v > whole.max))
                std::abort();
    }
    return 0;
}
