#pragma once
#include <QIcon>

namespace qmx::res {
// Application icon 128, drawn from vector shapes so it is sharp at every size.
QIcon appIcon();
} // namespace qmx::res
