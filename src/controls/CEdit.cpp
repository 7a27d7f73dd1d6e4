#include "controls/CEdit.h"

#include <QKeyEvent>

#include "controls/NumericText.h"

namespace qmx {

namespace {

constexpr int kMaxRead = 127;

// A key event whose typed character the field refuses (editing and navigation keys pass).
bool refusedChar(const QKeyEvent* event, bool (*accepts)(char32_t))
{
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const QString text = event->text();
    if (text.isEmpty() || !text.at(0).isPrint())
        return false;
    for (const char32_t c : text.toUcs4())
        if (!accepts(c))
            return true;
    return false;
}

} // namespace

CEditEx::CEditEx(QWidget* parent) : QLineEdit(parent) {}

void CEditEx::SetTextColour(const QColor& colour)
{
    QPalette p = palette();
    p.setColor(QPalette::Text, colour);
    setPalette(p);
}

void CEditEx::SetBackColour(const QColor& colour)
{
    QPalette p = palette();
    p.setColor(QPalette::Base, colour);
    setPalette(p);
}

CEditInt::CEditInt(QWidget* parent) : CEditEx(parent)
{
    connect(this, &QLineEdit::textChanged, this, &CEditInt::onTextChanged);
}

bool CEditInt::SetLimits(int32_t min, int32_t max)
{
    if (max < min)
        return false;
    min_ = min;
    max_ = max;
    return true;
}

bool CEditInt::SetValue(int32_t v)
{
    if (v < min_ || v > max_)
        return false;
    value_ = v;
    last_ = QString::number(v);
    setText(last_);
    return true;
}

void CEditInt::keyPressEvent(QKeyEvent* event)
{
    if (refusedChar(event, editIntAcceptsChar)) {
        event->accept();
        return;
    }
    CEditEx::keyPressEvent(event);
}

void CEditInt::onTextChanged(const QString& text)
{
    const QString t = text.left(kMaxRead);
    if (const auto v = parseEditInt(t.toStdString(), min_, max_)) {
        value_ = *v;
        last_ = t;
        return;
    }
    const int cursor = std::max(0, cursorPosition() - static_cast<int>(text.size() - last_.size()));
    setText(last_);
    setCursorPosition(std::min(cursor, static_cast<int>(last_.size())));
}

CEditDword::CEditDword(uint32_t value, int radix, QWidget* parent) : CEditEx(parent), value_(value), radix_(radix)
{
    connect(this, &QLineEdit::textChanged, this, &CEditDword::onTextChanged);
}

bool CEditDword::SetLimits(uint32_t min, uint32_t max)
{
    if (max < min)
        return false;
    min_ = min;
    max_ = max;
    return true;
}

bool CEditDword::SetValue(uint32_t v)
{
    if (v < min_ || v > max_)
        return false;
    value_ = v;
    last_ = QString::number(v);
    setText(last_);
    return true;
}

void CEditDword::keyPressEvent(QKeyEvent* event)
{
    if (refusedChar(event, editDwordAcceptsChar)) {
        event->accept();
        return;
    }
    CEditEx::keyPressEvent(event);
}

void CEditDword::onTextChanged(const QString& text)
{
    const QString t = text.left(kMaxRead);
    if (const auto v = parseEditDword(t.toStdString(), radix_, min_, max_)) {
        value_ = *v;
        last_ = t;
        return;
    }
    const int cursor = std::max(0, cursorPosition() - static_cast<int>(text.size() - last_.size()));
    setText(last_);
    setCursorPosition(std::min(cursor, static_cast<int>(last_.size())));
}

} // namespace qmx
