#pragma once
#include <QComboBox>

namespace qmx {

// The unit list: a drop-down list that knows whether the user is choosing
// from it, so the refresh leaves it alone meanwhile. Choosing means the list
// is dropped down: the keyboard focus alone does not count, since the list
// holds it from the moment the main window opens and the list would then
// never be refreshed.
class CComboFocus : public QComboBox {
    Q_OBJECT
public:
    explicit CComboFocus(QWidget* parent = nullptr);
    // 1 while the drop-down is open.
    int hasFocusFlag() const;
    // 1 while the list has the keyboard focus.
    int keyboardFocus() const { return focus_; }

    void showPopup() override;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int focus_ = 0;
};

} // namespace qmx
