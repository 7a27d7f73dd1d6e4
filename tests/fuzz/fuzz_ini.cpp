// Fuzz target for the INI layer: any bytes as a settings file are read, looked
// up and edited with profile semantics, and what is written reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qmx/ini.h"

// One program runs both targets in CTest: there each entry has a name of its own.
#ifndef QMX_FUZZ_ENTRY
#define QMX_FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

extern "C" int QMX_FUZZ_ENTRY(const uint8_t* data, size_t size)
{
    using namespace qmx::ini;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Document doc;
    if (!doc.parse(text))
        return 0;
    // Section and key names taken from the input itself, so that lookups hit.
    const std::string section = size > 2 ? std::string(text.substr(0, size % 7)) : "Option";
    const std::string key = size > 4 ? std::string(text.substr(size / 2, size % 5)) : "SaveFolder";
    (void)getString(doc, section, key);
    (void)getInt(doc, section, key, -1);
    (void)findSection(doc.lines(), section);
    // A value written is the value read, whatever the file held around it (names and values
    // without line breaks, as the program writes them).
    if (section.find_first_of("\r\n[]=;") == std::string::npos && key.find_first_of("\r\n[]=;") == std::string::npos &&
        trimBlanks(section) == section && trimBlanks(key) == key && !key.empty() && !section.empty()) {
        writeString(doc, section, key, "42");
        const auto back = getString(doc, section, key);
        if (!back || *back != "42")
            std::abort();
    }
    return 0;
}
