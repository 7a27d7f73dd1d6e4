#pragma once
// Statics whose font, text colour and background the program sets at run
// time, a static with its own cursor that reports clicks, and an owner-drawn
// push button with a settable face colour.

#include <QColor>
#include <QLabel>
#include <QPushButton>

#include <optional>

namespace qmx {

// Face, character width and height in pixels, underline: a font as the program describes it.
struct FontDesc {
    QString face;
    int width = 0;  // 0: the face's natural width
    int height = 0; // 0: the default size
    bool underline = false;
};

// The font of a description, the face mapped to an installed one.
QFont fontFromDesc(const FontDesc& desc, const QFont& fallback);

class CStaticEx : public QLabel {
    Q_OBJECT
public:
    explicit CStaticEx(QWidget* parent = nullptr);

    CStaticEx& SetFontFace(const QString& face, int width, int height, int redraw = 1);
    CStaticEx& SetTextColour(const QColor& colour, int redraw = 1);
    CStaticEx& SetBackColour(const QColor& colour, int redraw = 1);
    CStaticEx& SetUnderline(bool on, int redraw = 1);

    QColor textColour() const { return textColour_; }
    QColor brushColour() const { return brush_; }
    std::optional<QColor> backColour() const { return back_; }
    const FontDesc& fontDesc() const { return desc_; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void redrawIf(int redraw);
    std::optional<QColor> back_;
    QColor textColour_;
    QColor brush_;
    FontDesc desc_;
};

class CStaticCursor : public CStaticEx {
    Q_OBJECT
public:
    using CStaticEx::CStaticEx;
    // System cursor id as Windows numbers them (32649: the hand). Returns the shape set.
    Qt::CursorShape SetCursorShape(int systemCursorId);
};

class CButtonEx : public QPushButton {
    Q_OBJECT
public:
    explicit CButtonEx(QWidget* parent = nullptr);
    void SetFaceColour(const QColor& colour);
    QColor faceColour() const { return face_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor face_;
    QColor textColour_;
};

} // namespace qmx
