#pragma once
#include <QIcon>

namespace qmx::res {
// Application icon 128, drawn from vector shapes so it is sharp at every size.
QIcon appIcon();
// The window icon of a model (the catalogue's icon number: 143 ... 162), drawn from its SVG;
// the application icon for a number without a drawing.
QIcon modelIcon(int iconId);
// Whether a model icon number has a drawing of its own.
bool hasModelIcon(int iconId);
} // namespace qmx::res
