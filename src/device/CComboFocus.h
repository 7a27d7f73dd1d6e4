#pragma once
#include <QComboBox>

namespace qmx {

// The unit list: a drop-down list that knows whether the user is in it, so
// the refresh leaves it alone while the user chooses.
class CComboFocus : public QComboBox {
    Q_OBJECT
public:
    explicit CComboFocus(QWidget* parent = nullptr);
    // 1 while the list has the keyboard focus or its drop-down is open.
    int hasFocusFlag() const;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void showPopup() override;
    void hidePopup() override;

private:
    int focus_ = 0;
    bool popupOpen_ = false;
};

} // namespace qmx
