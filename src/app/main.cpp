/*
 * Hands the command line to the application object and returns its code.
 */
#include "app/TavroUpdateApp.h"

int main(int argc, char** argv)
{
    tavro::CTavroUpdateApp app(argc, argv);
    return app.InitInstance();
}
