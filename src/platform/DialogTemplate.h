#pragma once
// Dialog templates kept as data: controls with ids, texts and rectangles in
// dialog units, turned into widgets by DialogForm. Dialog units become pixels
// with the dialog font's base units, as Windows does: x * average character
// width / 4, y * character height / 8.

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

#include <QButtonGroup>

#include <functional>
#include <map>
#include <vector>

class QWidget;
class QMenuBar;

namespace qmx::dlg {

enum class Kind {
    Static,
    Button,
    DefButton,
    Edit,
    EditMulti,
    ComboDropDown, // editable drop-down
    ComboList,     // drop-down list: a choice only, no typing
    Progress,
    Icon,
    Radio,    // auto radio button
    CheckBox, // auto check box
    Group,
};

enum Flag : unsigned {
    kNone = 0,
    kHidden = 1u << 0,
    kCenter = 1u << 1, // text centred horizontally
    kRight = 1u << 2,
    kNotify = 1u << 3,  // static that reports clicks
    kVCenter = 1u << 4, // text centred vertically
    kBorder = 1u << 5,
    kGroupStart = 1u << 6, // starts a group: radio buttons up to the next group start form one group
    kPushLike = 1u << 7,   // a radio button or check box drawn as a push button
    kMultiLine = 1u << 8,  // a button whose text breaks onto more lines at its "\r\n"
};

struct Control {
    Kind kind;
    int id; // -1: no id
    const char* text;
    int x, y, w, h;
    unsigned flags = kNone;
};

enum Style : unsigned {
    kCaption = 1u << 0,
    kSysMenu = 1u << 1,
    kMinimizeBox = 1u << 2,
    kThinBorder = 1u << 3,
    kModalFrame = 1u << 4,
    kChild = 1u << 5, // a child dialog inside another window (the model panels)
};

struct Template {
    int id;
    const char* caption;
    const char* font;
    int pointSize;
    int cx, cy;
    unsigned style;
    int menu; // 0: none
    std::vector<Control> controls;
};

struct MenuItem {
    const char* text;
    int command;
};
struct MenuPopup {
    const char* text;
    std::vector<MenuItem> items;
};
struct Menu {
    int id;
    std::vector<MenuPopup> popups;
};

// The program's templates and menus, by resource id (res/Templates.cpp).
const Template& dialogTemplate(int id);
const Menu& menuTemplate(int id);
// Every dialog template's id.
std::vector<int> dialogTemplateIds();

// Installed font family that stands in for a Windows face name.
QString mapFace(const QString& face);
// The font of a template: the mapped face at the point size, taken at 96 dots per inch.
QFont templateFont(const char* face, int pointSize);
// Dialog base units of a font: (average character width, character height) in pixels.
QSize baseUnits(const QFont& font);
QRect toPixels(const QRect& dlu, const QSize& base);

// Whether a control shows its whole text at its size and font.
bool textFits(const QWidget* w);
// Makes a control's text fit, as the templates were drawn for narrower fonts: it takes
// the control's template font again, grows the control into the free space beside it
// (right, then left) and only then takes its font down a pixel at a time.
// Returns whether the text fits in the end.
bool fitText(QWidget* w);

// Builds a template's controls inside a host widget and finds them by id.
class DialogForm {
public:
    using Factory = std::function<QWidget*(QWidget* parent)>;

    // @p factories gives the widget class per control id (custom controls);
    // the other controls get the plain widget of their kind.
    void build(const Template& t, QWidget* host, const std::map<int, Factory>& factories = {});

    QWidget* control(int id) const;
    template <class T>
    T* item(int id) const
    {
        return dynamic_cast<T*>(control(id));
    }
    const std::vector<std::pair<int, QWidget*>>& controls() const { return controls_; }
    // The radio groups in template order: each holds the radio buttons between two group starts.
    const std::vector<QButtonGroup*>& radioGroups() const { return groups_; }
    QSize clientSize() const { return client_; }
    QSize base() const { return base_; }

private:
    std::vector<std::pair<int, QWidget*>> controls_;
    std::vector<QButtonGroup*> groups_;
    QSize client_;
    QSize base_;
};

// Builds a menu bar whose actions call @p onCommand with their command id.
QMenuBar* buildMenuBar(const Menu& menu, QWidget* parent, const std::function<void(int)>& onCommand);

} // namespace qmx::dlg
