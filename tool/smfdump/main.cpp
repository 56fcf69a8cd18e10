#include "signalcleanup.h"
#include "smfdump.h"
#include "standarddescriptors.h"

int main(int argc, char** argv)
{
    // Closed standard descriptors are opened on /dev/null first, so that
    // no file opened later takes their place (a named output given
    // descriptor 2 would receive the reader's messages); a listing to a
    // closed standard output still fails as a write error.
    if (!openstandarddescriptors())
        return 1;
    // A signal that ends the program removes a named output's temporary
    // file and leaves the output as it was.
    installsignalhandlers();
    return smfdumpmain(argc, argv);
}
