/*
 * Input is checked at two points. keyPressEvent drops a typed character that acceptsChar refuses.
 * onTextChanged hands every resulting text, pastes included, to acceptText and restores the last
 * accepted text when it is refused. CEditInt and CEditDword keep their limits and a value that
 * changes only when acceptText succeeds.
 */
#include "controls/CEdit.h"

#include <QKeyEvent>

#include <functional>

#include "controls/NumericText.h"

namespace qmx {

namespace {

constexpr int kMaxRead = 127;

// A key event whose typed character the field refuses (editing and navigation keys pass).
bool refusedChar(const QKeyEvent* event, const std::function<bool(char32_t)>& accepts)
{
    // Key combinations with Control, Alt or Meta are never refused, so shortcuts such as copy and
    // paste still reach the field.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const QString text = event->text();
    if (text.isEmpty() || !text.at(0).isPrint())
        return false;
    // One refused character refuses the whole text of the event.
    for (const char32_t c : text.toUcs4())
        if (!accepts(c))
            return true;
    return false;
}

} // namespace

CEditEx::CEditEx(QWidget* parent) : QLineEdit(parent)
{
    connect(this, &QLineEdit::textChanged, this, &CEditEx::onTextChanged);
}

void CEditEx::keyPressEvent(QKeyEvent* event)
{
    if (refusedChar(event, [this](char32_t c) { return acceptsChar(c); })) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void CEditEx::showAccepted(const QString& text)
{
    // Set before setText, so that if onTextChanged refuses this text it restores this same text.
    last_ = text;
    setText(text);
}

void CEditEx::onTextChanged(const QString& text)
{
    // Only the first 127 characters are judged and remembered.
    const QString t = text.left(kMaxRead);
    if (acceptText(t)) {
        last_ = t;
        return;
    }
    // Put the last accepted text back, the cursor where the refused input began.
    const int cursor = std::max(0, cursorPosition() - static_cast<int>(text.size() - last_.size()));
    setText(last_);
    setCursorPosition(std::min(cursor, static_cast<int>(last_.size())));
}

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

CEditInt::CEditInt(QWidget* parent) : CEditEx(parent) {}

bool CEditInt::SetLimits(int32_t min, int32_t max)
{
    // Inverted limits are refused and the old ones stay.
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
    showAccepted(QString::number(v));
    return true;
}

bool CEditInt::acceptsChar(char32_t c) const { return editIntAcceptsChar(c); }

bool CEditInt::acceptText(const QString& text)
{
    // value_ changes only on a successful parse, so GetValue keeps the last accepted number while
    // the text is refused.
    const auto v = parseEditInt(text.toStdString(), min_, max_);
    if (v)
        value_ = *v;
    return v.has_value();
}

CEditDword::CEditDword(uint32_t value, int radix, QWidget* parent) : CEditEx(parent), value_(value), radix_(radix) {}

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
    showAccepted(QString::number(v));
    return true;
}

bool CEditDword::acceptsChar(char32_t c) const { return editDwordAcceptsChar(c); }

bool CEditDword::acceptText(const QString& text)
{
    const auto v = parseEditDword(text.toStdString(), radix_, min_, max_);
    if (v)
        value_ = *v;
    return v.has_value();
}

} // namespace qmx
