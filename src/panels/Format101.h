#pragma once
// What the QMX-101 panel shows for a reading: pure functions over its range table.

#include <QString>

#include <optional>

namespace qmx {

struct RangeRow {
    double scale;
    int decimals;
    const char* unit;
    const char* text;
};

// Range numbers 1-4 of the QMX-101 (index 0 unused).
extern const RangeRow kRanges101[5];

struct Shown101 {
    QString value;
    QString unit;
    QString rangeText; // "AUTO " prefix when the selection is automatic
};

// The texts for a reading; nullopt when its range number is not one of the table (nothing changes).
std::optional<Shown101> format101(double firstValue, int range, int digitCut, int rangeSelection);

} // namespace qmx
