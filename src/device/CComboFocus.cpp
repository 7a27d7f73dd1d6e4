#include "device/CComboFocus.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QStyle>

#include <algorithm>

namespace qmx {

CComboFocus::CComboFocus(QWidget* parent) : QComboBox(parent)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
}

// Qt may close the drop-down without hidePopup() (a click elsewhere, the window losing
// the focus): whether it is open is asked of the drop-down itself.
int CComboFocus::hasFocusFlag() const { return view() && view()->isVisible() ? 1 : 0; }

void CComboFocus::focusInEvent(QFocusEvent* event)
{
    focus_ = 1;
    QComboBox::focusInEvent(event);
}

void CComboFocus::focusOutEvent(QFocusEvent* event)
{
    focus_ = 0;
    QComboBox::focusOutEvent(event);
}

void CComboFocus::showPopup()
{
    // The drop-down is at least as wide as its longest entry: the models must be told apart.
    const QFontMetrics fm(view()->font());
    int widest = 0;
    for (int i = 0; i < count(); ++i)
        widest = std::max(widest, fm.horizontalAdvance(itemText(i).trimmed()));
    const int frame = 2 * view()->frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 16;
    view()->setMinimumWidth(widest + frame);
    QComboBox::showPopup();
}

} // namespace qmx
