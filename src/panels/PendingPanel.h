#pragma once
// A model whose panel is not built yet: says so plainly; readings go to the graph and the data file.

#include "monitor/CSheet.h"

namespace qmx {

class CSheetPending : public CSheet {
    Q_OBJECT
public:
    CSheetPending(CFrmQmx* monitor, const QString& modelName);
    void ShowReading(const ReadingRecord&) override {}

protected:
    int initPanel() override;

private:
    QString modelName_;
};

} // namespace qmx
