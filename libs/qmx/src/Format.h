#pragma once
// Texts of a data file's rows: the time and the values.

#include <string>

#include "qmx/catalog.h"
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

// Seconds with three decimals ("12.345") from milliseconds, appended to @p out.
void appendElapsed(std::string& out, long long ms);

// A reading's fields as a data file's row has them after its time and elapsed seconds, appended to
// @p out: each value with its status, then the range (",v1,s1,...,vn,sn,range"), then, for a model
// whose mode changes what it measures, the quantity (",frequency [0.1 Hz]").
void appendRowFields(std::string& out, const qmx::proto::Reading& r, const qmx::ModelInfo* model);

// The column names that go with appendRowFields(), appended to @p out: ",CH1 [mA],status1,...,range"
// and ",quantity" where the model has one. Each name begins with @p prefix ("QMX-106 COM205 " in a
// file of several units). With @p minMax, each value column is followed by its min and max columns
// ("CH1 min [mA]", "CH1 max [mA]").
void appendColumnNames(std::string& out, const qmx::ModelInfo* model, int channels, const std::string& prefix,
                       bool minMax = false);

// The column line of a unit's own data file, with its line end: "time,elapsed_s,CH1 [V],status1,range\r\n".
std::string columnLine(const qmx::ModelInfo* model, int channels);

// Whether a model's rows carry a quantity column.
inline bool hasQuantity(const qmx::ModelInfo* model) { return model && qmx::quantityOf(*model, 0) != nullptr; }

// The fields of a gap row (the unit was away) after its time, appended to @p out: each of
// @p channels values empty with status 0, then an empty range (",,0,...,,0,").
void appendGapFields(std::string& out, int channels);

} // namespace qmxlib
