/*
 * Answers the folder library's C calls with Qt: folders come from QStandardPaths and are copied by
 * put() into the caller's buffer as UTF-8, and folder creation goes to QDir::mkpath.
 */
#include "wcf.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstring>

namespace {

// Copies @p text into the caller's buffer; a text that does not fit is a failure (empty buffer).
int put(const QString& text, char* buffer, int size)
{
    if (!buffer || size <= 0)
        return -1;
    // Emptied before the checks below, so every later failure leaves an empty text.
    buffer[0] = '\0';
    const QByteArray utf8 = text.toUtf8();
    // An unknown location comes back empty and fails, and one byte stays free for the terminator:
    // a size of 6 holds at most 5 bytes.
    if (utf8.isEmpty() || utf8.size() >= size)
        return -1;
    std::memcpy(buffer, utf8.constData(), static_cast<size_t>(utf8.size()) + 1);
    return 0;
}

} // namespace

extern "C" {

int wcf_WinChkAndAppPath(char* buffer, int size)
{
    return put(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation), buffer, size);
}

int wcf_WinMyDocuPath(char* buffer, int size)
{
    return put(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), buffer, size);
}

int wcf_FolderMake(const char* path)
{
    if (!path || !*path)
        return -1;
    const QString folder = QString::fromUtf8(path);
    QDir().mkpath(folder);
    // The folder counts as made when it is there afterwards, including one that already existed.
    return QFileInfo(folder).isDir() ? 0 : -1;
}

int wcf_VerNumGet(char* buffer, int size) { return put(QStringLiteral("1.0.0"), buffer, size); }

} // extern "C"
