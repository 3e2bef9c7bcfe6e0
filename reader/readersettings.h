#pragma once

// The reader's fixed texts and the maker's details. The maker's name and addresses are settings
// of the installation; these values stand in for them.
namespace ReaderSettings {

// The task bar entry and the caption of the error box.
inline constexpr char ApplicationTitle[] = "Conversation Log Reader";
// The window caption, which is also the document name of every print job.
inline constexpr char WindowCaption[] = "Confabo Conversation Log Reader";

// The version the About box shows, also printed by --version.
inline constexpr char VersionText[] = "Version 0.9.1. Build 3";

inline constexpr char MakerName[] = "Confabo Software";
// The maker's home page, opened by Help > Web site.
inline constexpr char WebSiteAddress[] = "https://www.example.com/";
inline constexpr char SupportAddress[] = "support@example.com";

} // namespace ReaderSettings
