// VelkoraController: the internet settings sheet and its submission.
#include "VelkoraController.h"

// Wired to the window already; the sheet itself comes with the internet settings.
void VelkoraController::showInternet() {}
void VelkoraController::closeInternet() {}
void VelkoraController::copyInternetLink() {}
