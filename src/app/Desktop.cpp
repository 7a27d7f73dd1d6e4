#include "app/Desktop.h"

#include <QGuiApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace qmx {

bool installQtJapanese(QCoreApplication& app)
{
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

std::optional<std::string> preferredPlatform(const char* qpaPlatform, const char* display, const char* waylandDisplay,
                                             bool platformArgument)
{
    auto set = [](const char* v) { return v != nullptr && *v != '\0'; };
    if (set(qpaPlatform) || platformArgument || !set(display) || !set(waylandDisplay))
        return std::nullopt;
    // Wayland stays the fallback should the X server not answer.
    return "xcb;wayland";
}

bool windowPlacesKept() { return !QGuiApplication::platformName().startsWith(QStringLiteral("wayland")); }

} // namespace qmx
