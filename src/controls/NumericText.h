#pragma once
// The rules by which the numeric edit fields accept a text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qmx {

// Signed field: optional leading blanks and sign, then decimal digits; the
// whole text must be consumed and the number lie in [min, max]. An empty
// text is 0.
std::optional<int32_t> parseEditInt(std::string_view text, int32_t min, int32_t max);

// Unsigned field in @p radix (2-36): the digits 0-9 only (letters never), at most 10 characters, the
// value in 32 bits and in [min, max]. An empty text is 0.
std::optional<uint32_t> parseEditDword(std::string_view text, int radix, uint32_t min, uint32_t max);

// Characters that may be typed: digits, '-' (signed only) and backspace.
bool editIntAcceptsChar(char32_t c);
bool editDwordAcceptsChar(char32_t c);

// A displayed value as the C library's printf formats it (its rounding of ties, its
// "nan" and "inf"), whatever the length of the result.
std::string printfText(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace qmx
