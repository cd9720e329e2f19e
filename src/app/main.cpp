// Start-up: the application object with its title, then the program's windows.
#include "startup.h"
#include "ui/application.h"

int main(int argc, char **argv)
{
    lumora::ui::Application app(argc, argv);
    return lumora::StartProgram();
}
