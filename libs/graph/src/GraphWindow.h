#pragma once

#include <QColor>
#include <QWidget>

namespace graphlib {

// Colours that the window takes from the graph state file's [Color] section.
struct GraphColours {
    QColor back{51, 51, 51};
    QColor grid{128, 128, 128};
};

// Reads "r,g,b" values of [Color] from an INI text; keeps defaults for what is missing or malformed.
GraphColours readColours(const QString& stateFilePath);

class GraphWindow : public QWidget {
    Q_OBJECT
public:
    explicit GraphWindow(const GraphColours& colours, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    GraphColours colours_;
};

} // namespace graphlib
