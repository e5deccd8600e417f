// Entry point of the updater: everything else lives in the components.
#include "app/Updater.h"

int main(int argc, char** argv)
{
    CUpdaterApp app(argc, argv);
    if (app.InitInstance())
        return 0;
    return app.ExitInstance();
}
