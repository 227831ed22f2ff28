/*
 * Loads a desktop entry with GIO, reads its TryExec, then launches it without files or context.
 */
#include "GLibDesktopEntry.h"

#include <gio/gdesktopappinfo.h>

std::optional<GLibDesktopEntry> loadAndLaunchWithGLib(const std::string &file)
{
    GDesktopAppInfo *info = g_desktop_app_info_new_from_filename(file.c_str());
    if (!info)
        return std::nullopt;
    GLibDesktopEntry entry;
    if (gchar *tryExec = g_desktop_app_info_get_string(info, "TryExec")) {
        entry.tryExec = tryExec;
        g_free(tryExec);
    }
    GError *error = nullptr;
    // A failed launch only leaves launched false; the error text is dropped.
    entry.launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
    g_clear_error(&error);
    g_object_unref(info);
    return entry;
}
