/*
 * Parses and checks the text of the numeric edit fields and formats displayed values. A signed
 * decimal parser and an unsigned parser in a caller-given radix (digits 0-9 only) each return
 * nothing for any text they refuse. Per-character filters decide what may be typed. A printf-style
 * formatter formats again into an exactly sized string when the result outgrows 64 bytes.
 */
#include "controls/NumericText.h"

#include <cstdarg>
#include <cstdio>

namespace qmx {

std::optional<int32_t> parseEditInt(std::string_view text, int32_t min, int32_t max)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    // signAt marks where a sign would begin, so the no-digit check below can tell an empty text
    // from one holding only blanks or a sign.
    const std::size_t signAt = i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t digitsAt = i;
    int64_t n = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        n = n * 10 + (text[i] - '0');
        if (n > (int64_t{1} << 40))
            return std::nullopt; // far outside any 32-bit range
    }
    if (i == digitsAt) {
        // No digits: only an empty text counts (as 0); a lone sign or blanks do not.
        if (!text.empty() || signAt != 0)
            return std::nullopt;
    }
    if (i != text.size())
        return std::nullopt;
    if (negative)
        n = -n;
    // The range check runs on the 64-bit value, so "3000000000" is refused instead of wrapping
    // into a negative int32. Example: "  -12" with [-100, 100] gives -12.
    if (n < min || n > max)
        return std::nullopt;
    return static_cast<int32_t>(n);
}

std::optional<uint32_t> parseEditDword(std::string_view text, int radix, uint32_t min, uint32_t max)
{
    // Ten characters keep the 64-bit sum from overflowing even in radix 36, since 36^10 < 2^64;
    // the UINT32_MAX check below catches the rest. An empty text gives 0, if 0 lies in [min, max].
    if (radix < 2 || radix > 36 || text.size() > 10)
        return std::nullopt;
    uint64_t n = 0;
    for (char c : text) {
        // Example: radix 8 with "19" fails at '9', since 9 >= 8.
        if (c < '0' || c > '9' || c - '0' >= radix)
            return std::nullopt;
        n = n * static_cast<uint64_t>(radix) + static_cast<uint64_t>(c - '0');
    }
    if (n > UINT32_MAX || n < min || n > max)
        return std::nullopt;
    return static_cast<uint32_t>(n);
}

std::string printfText(const char* format, ...)
{
    char small[64];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string text;
    if (n < 0) {
        va_end(again);
        return text;
    }
    // n excludes the terminator, so n == 63 still fits. The second pass reads the copy made before
    // the first one consumed args.
    if (static_cast<std::size_t>(n) < sizeof small) {
        text.assign(small, static_cast<std::size_t>(n));
    } else {
        // "%.*f" of a large double: hundreds of digits.
        text.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    return text;
}

bool editIntAcceptsChar(char32_t c) { return (c >= U'0' && c <= U'9') || c == U'-' || c == U'\b'; }

bool editDwordAcceptsChar(char32_t c) { return (c >= U'0' && c <= U'9') || c == U'\b'; }

} // namespace qmx
