#pragma once
// Texts of a data file's rows: the time and the values.

#include <string>

#include "qmx/protocol.h"

namespace qmxlib {

// Local ISO 8601 time to the millisecond with the UTC offset ("2026-12-12T14:05:09.123+09:00"),
// appended to a text; the date and time are worked out once a second (a data file's rows come
// many a second). One per thread or per writer.
class IsoTimeText {
public:
    void append(std::string& out, long long epochMs);

private:
    long long second_ = -1;
    std::string date_;   // "YYYY-MM-DDThh:mm:ss"
    std::string offset_; // "+09:00"
};

// A value as printf's "%.9g" writes it, appended to @p out.
void appendNumber(std::string& out, double v);

// A reading's fields as a data file's row has them after its time, appended to @p out: each
// value with its status, then the range (",v1,s1,...,vn,sn,range").
void appendRowFields(std::string& out, const qmx::proto::Reading& r);

// The fields of a gap row (the unit was away) after its time, appended to @p out: each of
// @p channels values empty with status 0, then an empty range (",,0,...,,0,").
void appendGapFields(std::string& out, int channels);

} // namespace qmxlib
