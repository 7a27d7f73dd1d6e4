/**
 * @file wcf.h
 * @brief Folder library: the user's folders and folder creation.
 *
 * Paths are UTF-8 texts with "/" as the separator; folders come back without a
 * "/" at the end.
 * The per-user application folder is the user's configuration folder
 * (XDG_CONFIG_HOME, by default ~/.config), My Documents is the user's documents
 * folder (XDG_DOCUMENTS_DIR of the user's user-dirs.dirs, by default ~/Documents).
 * A folder that does not fit the buffer is a failure.
 */
#ifndef WCF_H
#define WCF_H

#ifdef __cplusplus
extern "C" {
#endif

/** Per-user application folder into @p buffer. @return 0, or -1 on failure (buffer empty then). */
int wcf_WinChkAndAppPath(char* buffer, int size);
/** The user's documents folder into @p buffer. @return 0, or -1 on failure (buffer empty then) */
int wcf_WinMyDocuPath(char* buffer, int size);
/** Makes @p path and its parents as needed. @return 0 when the folder exists afterwards, -1 otherwise */
int wcf_FolderMake(const char* path);
/** Version text of the folder library ("1.0.0" style) into @p buffer. @return 0, or -1 when it does not fit (buffer
 * empty then) */
int wcf_VerNumGet(char* buffer, int size);

#ifdef __cplusplus
}
#endif

#endif
