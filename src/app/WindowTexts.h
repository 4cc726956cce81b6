#pragma once
// The window's texts that language files older than the program lack, in
// English; Language/Eng.ini carries the same ones under the same keys.

namespace tavro {

// While another program (the command line, a second window) holds the
// instrument; the window finds it again by itself.
inline constexpr const char* kDeviceBusy =
    "The instrument is in use by another program, such as the command line updating it. When that program lets "
    "it go, this window finds it again by itself.";

inline constexpr const char* kCloseWhileUpdating =
    "An update is running. Stopping it now could leave the instrument unusable until it is updated again, so "
    "this window stays open until the update has finished.";

// What a screen reader says of the controls that show no text of their own.
inline constexpr const char* kAccessiblePackage = "Update package";
inline constexpr const char* kAccessibleBrowse = "Browse for an update package";
inline constexpr const char* kAccessibleUpdate = "Update the instrument";
inline constexpr const char* kAccessibleProgress = "Update progress";

} // namespace tavro
