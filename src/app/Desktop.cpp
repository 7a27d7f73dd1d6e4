/*
 * Puts Qt's own texts in Japanese with two translators, and tells which window system platform to
 * prefer and whether it keeps window places.
 */
#include "app/Desktop.h"

#include <QGuiApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstring>
#include <utility>

namespace qmx {

namespace {

// Texts of Qt that its Japanese translations leave out: the kinds in the folder chooser's list.
class QtJapaneseGaps : public QTranslator {
public:
    using QTranslator::QTranslator;
    // Not empty, so Qt asks it; an empty result for any other text lets other translators or the
    // English source stand.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char* disambiguation, int n) const override
    {
        (void)disambiguation;
        (void)n;
        if (std::strcmp(context, "QAbstractFileIconProvider") != 0)
            return {};
        static const std::pair<const char*, const char*> texts[] = {
            {"Folder", "フォルダ"}, {"Drive", "ドライブ"}, {"File", "ファイル"}, {"Alias", "エイリアス"}};
        for (const auto& [english, japanese] : texts)
            if (std::strcmp(source, english) == 0)
                return QString::fromUtf8(japanese);
        return {};
    }
};

} // namespace

bool installQtJapanese(QCoreApplication& app)
{
    // Installed first: Qt consults the latest-installed translator first, so these texts are used
    // only where qtbase_ja gives none. The installed translators are parented to app and live as
    // long as it.
    QCoreApplication::installTranslator(new QtJapaneseGaps(&app));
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
    // Null or empty variables count as unset; a user's choice or a missing display leaves the
    // choice to Qt.
    if (set(qpaPlatform) || platformArgument || !set(display) || !set(waylandDisplay))
        return std::nullopt;
    // Wayland stays the fallback should the X server not answer.
    return "xcb;wayland";
}

// A prefix match, so variants such as "wayland-egl" count as Wayland too.
bool windowPlacesKept(const QString& platformName) { return !platformName.startsWith(QStringLiteral("wayland")); }

bool windowPlacesKept() { return windowPlacesKept(QGuiApplication::platformName()); }

} // namespace qmx
