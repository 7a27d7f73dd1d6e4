#include "device/CComboFocus.h"

namespace qmx {

CComboFocus::CComboFocus(QWidget* parent) : QComboBox(parent)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
}

int CComboFocus::hasFocusFlag() const { return popupOpen_ ? 1 : 0; }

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
    popupOpen_ = true;
    QComboBox::showPopup();
}

void CComboFocus::hidePopup()
{
    popupOpen_ = false;
    QComboBox::hidePopup();
}

} // namespace qmx
