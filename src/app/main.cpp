// Start-up: the application object with its title, then the program's windows.
#include "startup.h"
#include "ui/application.h"

#include <cstdio>

int main(int argc, char **argv)
{
    // Without a display Qt aborts with its own English text; say what is missing instead.
    if (!lumora::HasDisplay(argc, argv)) {
        std::fputs(lumora::kNoDisplayText, stderr);
        std::fputc('\n', stderr);
        return 1;
    }
    lumora::ui::Application app(argc, argv);
    return lumora::StartProgram();
}
