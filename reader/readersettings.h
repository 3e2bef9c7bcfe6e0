#pragma once

#include "productsettings.h"

// The reader's fixed texts, its version and the maker's details; the version and the maker's
// details are settings of the build, shared with the chat program (productsettings.h).
namespace ReaderSettings {

// The task bar entry and the caption of the error box.
inline constexpr char ApplicationTitle[] = "Conversation Log Reader";
// The window caption, which is also the document name of every print job.
inline constexpr char WindowCaption[] = "Confabo Conversation Log Reader";

// The version the About box shows, also printed by --version.
inline constexpr const char *VersionText = ProductSettings::ReaderVersionText;

inline constexpr const char *MakerName = ProductSettings::MakerName;
// The maker's home page, opened by Help > Web site.
inline constexpr const char *WebSiteAddress = ProductSettings::HomePage;
inline constexpr const char *SupportAddress = ProductSettings::SupportEmail;

} // namespace ReaderSettings
