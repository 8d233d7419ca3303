// The window's pictures, icons and help topics, embedded in the program.
//   :/partexa/BMPDIV.png, BMPUNIR.png, BMPHelp.png  button pictures (magenta is clear)
//   :/partexa/1050.png                               the file dialog's picture
//   :/partexa/ICONO01.png, ICONO02.png               program icon, window icon
//   :/partexa/MYHELP                                 the help file's content
#pragma once

namespace partexa {

// Registers the embedded resources; call once before using them.
void InitResources();

}  // namespace partexa
