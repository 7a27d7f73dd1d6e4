#include <gtest/gtest.h>

#include "controls/NumericText.h"

using namespace qmx;

TEST(EditIntText, Cases)
{
    struct {
        const char* text;
        int32_t min, max;
        std::optional<int32_t> expected;
    } cases[] = {
        {"", 0, 65535, 0},              // empty is 0
        {"", 100, 60000, std::nullopt}, // ... unless 0 is out of range
        {"-", -10, 10, std::nullopt},   // a lone sign
        {"-5", -10, 10, -5},
        {"-5", 0, 65535, std::nullopt},
        {"65535", 0, 65535, 65535},
        {"65536", 0, 65535, std::nullopt},
        {" 12", 0, 100, 12},           // leading blanks
        {"12 ", 0, 100, std::nullopt}, // trailing rest
        {"  ", 0, 100, std::nullopt},
        {"1a", 0, 100, std::nullopt},
        {"+7", 0, 100, 7},
        {"2147483647", INT32_MIN, INT32_MAX, INT32_MAX},
        {"2147483648", INT32_MIN, INT32_MAX, std::nullopt},
        {"-2147483648", INT32_MIN, INT32_MAX, INT32_MIN},
        {"99999999999999999999999", INT32_MIN, INT32_MAX, std::nullopt},
        {"0010", 0, 100, 10},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseEditInt(c.text, c.min, c.max), c.expected) << '"' << c.text << '"';
}

TEST(EditDwordText, Cases)
{
    struct {
        const char* text;
        int radix;
        uint32_t min, max;
        std::optional<uint32_t> expected;
    } cases[] = {
        {"4294967295", 10, 0, UINT32_MAX, UINT32_MAX},
        {"4294967296", 10, 0, UINT32_MAX, std::nullopt},
        {"4294967300", 10, 0, UINT32_MAX, std::nullopt},
        {"9999999999", 10, 0, UINT32_MAX, std::nullopt},
        {"00000000001", 10, 0, UINT32_MAX, std::nullopt}, // 11 characters
        {"0000000001", 10, 0, UINT32_MAX, 1u},
        {"", 10, 0, UINT32_MAX, 0u},
        {"-1", 10, 0, UINT32_MAX, std::nullopt}, // no sign in an unsigned field
        {" 1", 10, 0, UINT32_MAX, std::nullopt},
        {"ff", 16, 0, UINT32_MAX, std::nullopt}, // letters never, even in radix 16
        {"10", 16, 0, UINT32_MAX, 16u},
        {"12", 2, 0, UINT32_MAX, std::nullopt},
        {"50", 10, 100, 200, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseEditDword(c.text, c.radix, c.min, c.max), c.expected) << '"' << c.text << '"';
}

TEST(EditChars, OnlyDigitsSignAndBackspace)
{
    for (char32_t c : {U'0', U'9', U'-', U'\b'})
        EXPECT_TRUE(editIntAcceptsChar(c));
    for (char32_t c : {U'a', U'+', U' ', U'.', U'Ａ', U'１'})
        EXPECT_FALSE(editIntAcceptsChar(c));
    EXPECT_TRUE(editDwordAcceptsChar(U'5'));
    EXPECT_FALSE(editDwordAcceptsChar(U'-'));
    EXPECT_FALSE(editDwordAcceptsChar(U'f'));
}
