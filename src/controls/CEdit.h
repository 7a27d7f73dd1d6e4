#pragma once
// Numeric edit fields that keep their input valid while it is typed: a key
// that cannot be part of a number is dropped, and after every change the text
// is either accepted as the new value or the last accepted text comes back.

#include <QColor>
#include <QLineEdit>

#include <cstdint>

namespace qmx {

class CEditEx : public QLineEdit {
    Q_OBJECT
public:
    explicit CEditEx(QWidget* parent = nullptr);
    void SetTextColour(const QColor& colour);
    void SetBackColour(const QColor& colour);

protected:
    // What a typed character may be; a plain field takes any.
    virtual bool acceptsChar(char32_t) const { return true; }
    // Whether a changed text is taken (a numeric field stores its value then); otherwise the
    // last accepted text comes back.
    virtual bool acceptText(const QString&) { return true; }
    // Shows a text the field has taken already.
    void showAccepted(const QString& text);
    void keyPressEvent(QKeyEvent* event) override;

private:
    void onTextChanged(const QString& text);
    QString last_;
};

class CEditInt : public CEditEx {
    Q_OBJECT
public:
    explicit CEditInt(QWidget* parent = nullptr);
    bool SetLimits(int32_t min, int32_t max);
    bool SetValue(int32_t v);
    int32_t GetValue() const { return value_; }
    int32_t minimum() const { return min_; }
    int32_t maximum() const { return max_; }

protected:
    bool acceptsChar(char32_t c) const override;
    bool acceptText(const QString& text) override;

private:
    int32_t value_ = 0;
    int32_t min_ = 0;
    int32_t max_ = 65535;
};

class CEditDword : public CEditEx {
    Q_OBJECT
public:
    CEditDword(uint32_t value, int radix, QWidget* parent = nullptr);
    bool SetLimits(uint32_t min, uint32_t max);
    bool SetValue(uint32_t v);
    uint32_t GetValue() const { return value_; }

protected:
    bool acceptsChar(char32_t c) const override;
    bool acceptText(const QString& text) override;

private:
    uint32_t value_;
    uint32_t min_ = 0;
    uint32_t max_ = UINT32_MAX;
    int radix_;
};

} // namespace qmx
