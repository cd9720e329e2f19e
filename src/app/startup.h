#pragma once
// The program's start after the application object exists: the main window first (closing
// it ends the program), then the data module, then show and the message loop.
namespace lumora {

int StartProgram();

} // namespace lumora
