// The standalone program's entry: the application object runs its main window until it closes.
#include "hosts/standalone/VelmoraStandAloneMFCDlg.h"

int main()
{
    CVelmoraStandAloneMFCApp app;
    if (!app.InitInstance())
        return 1;
    return app.Run();
}
