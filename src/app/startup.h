#pragma once
// The program's start after the application object exists: the main window first (closing
// it ends the program), then the data module, then show and the message loop.
namespace lumora {

int StartProgram();

// Whether a graphical session can be reached: a platform named on the command line or in
// QT_QPA_PLATFORM, or an X or Wayland display. Checked before Qt, which aborts without one.
bool HasDisplay(int argc, char **argv);
// The one line printed (UTF-8) when there is none.
extern const char kNoDisplayText[];

} // namespace lumora
