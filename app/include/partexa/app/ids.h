// Identifiers of the main window's controls.
#pragma once

namespace partexa::app {

enum ControlId : int {
  kIdBrowse = 101,       // "..."
  kIdSplit = 102,        // "Dividir"
  kIdJoin = 103,         // "Unir"
  kIdSizeHelp = 104,     // "?"
  kIdHelp = 105,         // "Ayuda"
  kIdCancel = 106,       // "Cancelar", while a split or a join runs
  kIdPath = 201,         // the read-only path box
  kIdPassword = 202,     // the password box
  kIdCompress = 301,     // "Comprimir"
  kIdAddPassword = 302,  // "Agregar Password"
  kIdShowPassword = 303, // "ver"
  kIdRecovery = 304,     // "Piezas de recuperación"
  kIdSize = 401,         // the block size box
  kIdLevel = 402,        // the compression list
  kIdRecoveryPercent = 403,  // the recovery amount, in percent
  kIdFileLabel = 502,    // "Archivo :"
  kIdProgress = 601,
  kIdOptionsGroup = 701,
  kIdSizeGroup = 702,
  kIdCustomSize = 801,   // "Personalizado"
  kIdDiskette = 802,     // "Para Diskette"
  kIdWebLink = 901,
  kIdStatus = 902,
};

// Help topics by context number.
inline constexpr int kHelpSizes = 101;  // the pop-up about sizes in MB
inline constexpr int kHelpMain = 102;   // the main topic

}  // namespace partexa::app
