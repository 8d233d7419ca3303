// Who makes Partexa: shown by the file dialog's strip and the main window.
#pragma once

namespace partexa::ui {

inline constexpr char kAuthorName[] = "Equipo Partexa";
inline constexpr char kAuthorEmail[] = "equipo@partexa.example.org";
inline constexpr char kAuthorWebSite[] = "https://partexa.example.org";

}  // namespace partexa::ui
