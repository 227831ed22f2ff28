// VelkoraController: import of a previous installation and the actions that open files and pages.
#include "VelkoraController.h"

// These actions are wired to the window and the menus; what they open comes with the import
// and file actions.
void VelkoraController::openAdmin() {}
void VelkoraController::openLog() {}
void VelkoraController::openWebsite() {}
void VelkoraController::openOstrandhaus() {}
void VelkoraController::importPrevious() {}
void VelkoraController::openData() {}
